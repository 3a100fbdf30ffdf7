/* Platform layer: the one road from the library to the device node, the
 * uevent socket, the clock and sleeps, and the root under which the fixed
 * system paths resolve. Production binds the real calls; a host without the
 * sensor's driver (simulator, tests, demo host) installs its own table. */
#ifndef TXPLAT_H
#define TXPLAT_H

#include "fx_export.h"

#ifdef __cplusplus
extern "C" {
#endif

struct msghdr;
struct sockaddr;
struct timeval;

/* Every operation behaves like the system call it stands for: -1 (or a
 * negative count) with errno set on failure. ctx is passed back unchanged. */
typedef struct txplat_ops_st {
    void* ctx;
    int (*dev_open)(void* ctx, const char* path, int flags);
    int (*dev_close)(void* ctx, int fd);
    int (*dev_ioctl)(void* ctx, int fd, unsigned long request, void* arg);
    int (*sock_open)(void* ctx, int domain, int type, int protocol);
    int (*sock_setopt)(void* ctx, int fd, int level, int name, const void* value, unsigned int len);
    int (*sock_bind)(void* ctx, int fd, const struct sockaddr* addr, unsigned int len);
    long (*sock_recvmsg)(void* ctx, int fd, struct msghdr* msg, int flags);
    int (*sock_close)(void* ctx, int fd);
    int (*sleep_us)(void* ctx, unsigned int usec);
    int (*get_time)(void* ctx, struct timeval* tv);
} txplat_ops_t;

/* Installs a backend; NULL restores the real system calls. The table is
 * copied. A NULL member falls back to the real call. Returns 0. */
FX_API int txplat_set_ops(const txplat_ops_t* ops);
FX_API const txplat_ops_t* txplat_get_ops(void);

/* Root prefixed to the fixed system paths ("/etc/tarnex/...", ...).
 * NULL or "" means the real paths. Returns 0, or -1 when too long. */
FX_API int txplat_set_root(const char* root);
FX_API const char* txplat_get_root(void);

#ifdef __cplusplus
}
#endif
#endif
