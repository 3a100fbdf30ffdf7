// Calls the rest of the library makes instead of the system calls.
#pragma once
#include <cstddef>
#include <sys/types.h>

struct msghdr;
struct sockaddr;
struct timeval;

int txplat_dev_open(const char* path, int flags);
int txplat_dev_close(int fd);
int txplat_dev_ioctl(int fd, unsigned long request, void* arg);
int txplat_sock_open(int domain, int type, int protocol);
int txplat_sock_setopt(int fd, int level, int name, const void* value, unsigned int len);
int txplat_sock_bind(int fd, const struct sockaddr* addr, unsigned int len);
long txplat_sock_recvmsg(int fd, struct msghdr* msg, int flags);
int txplat_sock_close(int fd);
int txplat_usleep(unsigned int usec);
int txplat_gettimeofday(struct timeval* tv);

// Resolves a fixed system path under the root into out. Returns out, or
// nullptr when it does not fit.
const char* txplat_path(const char* fixed, char* out, std::size_t outlen);
