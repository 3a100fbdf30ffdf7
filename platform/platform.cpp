/*
 * Routes device, socket, sleep and clock calls through one process-wide table of function
 * pointers, which starts out as the real system calls. Installing a backend replaces the table
 * after its gaps are filled, so the forwarding functions call through it without testing for null.
 * A separate root string is joined in front of fixed system paths; it changes only what the path
 * resolver returns, not paths passed straight to the open call. Table and root are plain data read
 * without a lock, so both belong in place before other threads make calls.
 */
#include "txplat.h"
#include "txplat_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// The real calls ignore the context, so they also work when they fill a gap in a backend that has
// its own.
int real_dev_open(void*, const char* path, int flags) { return ::open(path, flags); }
int real_dev_close(void*, int fd) { return ::close(fd); }
int real_dev_ioctl(void*, int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
int real_sock_open(void*, int domain, int type, int protocol) { return ::socket(domain, type, protocol); }
int real_sock_setopt(void*, int fd, int level, int name, const void* value, unsigned int len) {
    return ::setsockopt(fd, level, name, value, len);
}
int real_sock_bind(void*, int fd, const struct sockaddr* addr, unsigned int len) { return ::bind(fd, addr, len); }
long real_sock_recvmsg(void*, int fd, struct msghdr* msg, int flags) { return ::recvmsg(fd, msg, flags); }
int real_sock_close(void*, int fd) { return ::close(fd); }
int real_sleep_us(void*, unsigned int usec) { return ::usleep(usec); }
int real_get_time(void*, struct timeval* tv) { return ::gettimeofday(tv, nullptr); }

// Initialized by position: the entries must stay in the member order of txplat_ops_t.
constexpr txplat_ops_t kReal = {
    nullptr,        real_dev_open,     real_dev_close,  real_dev_ioctl, real_sock_open, real_sock_setopt,
    real_sock_bind, real_sock_recvmsg, real_sock_close, real_sleep_us,  real_get_time,
};

txplat_ops_t g_ops = kReal;
char g_root[512] = "";

// Both arguments share one type, so a fallback with a different signature does not compile.
template <typename F>
F pick(F mine, F real) {
    return mine ? mine : real;
}

}  // namespace

extern "C" int txplat_set_ops(const txplat_ops_t* ops) {
    if (!ops) {
        g_ops = kReal;
        return 0;
    }
    // Gaps are filled in a local copy, so g_ops is never assigned a table with a null operation. A
    // new member of the table needs its own line here.
    txplat_ops_t t = *ops;
    t.dev_open = pick(t.dev_open, kReal.dev_open);
    t.dev_close = pick(t.dev_close, kReal.dev_close);
    t.dev_ioctl = pick(t.dev_ioctl, kReal.dev_ioctl);
    t.sock_open = pick(t.sock_open, kReal.sock_open);
    t.sock_setopt = pick(t.sock_setopt, kReal.sock_setopt);
    t.sock_bind = pick(t.sock_bind, kReal.sock_bind);
    t.sock_recvmsg = pick(t.sock_recvmsg, kReal.sock_recvmsg);
    t.sock_close = pick(t.sock_close, kReal.sock_close);
    t.sleep_us = pick(t.sleep_us, kReal.sleep_us);
    t.get_time = pick(t.get_time, kReal.get_time);
    g_ops = t;
    return 0;
}

// Points at the live table, so what the caller sees changes with the next install.
extern "C" const txplat_ops_t* txplat_get_ops(void) { return &g_ops; }

extern "C" int txplat_set_root(const char* root) {
    if (!root) root = "";
    std::size_t n = std::strlen(root);
    // The length is checked before trimming and needs room for the terminator: 511 characters fit,
    // 512 do not. On failure the old root stays.
    if (n >= sizeof g_root) return -1;
    std::memcpy(g_root, root, n + 1);
    // A trailing slash would double up with the absolute fixed paths.
    while (n > 1 && g_root[n - 1] == '/') g_root[--n] = '\0';
    // The loop stops at one character, so "/" is left over and becomes the empty root here.
    // "/tmp/x//" has already been cut to "/tmp/x".
    if (n == 1 && g_root[0] == '/') g_root[0] = '\0';
    return 0;
}

extern "C" const char* txplat_get_root(void) { return g_root; }

int txplat_dev_open(const char* path, int flags) { return g_ops.dev_open(g_ops.ctx, path, flags); }
int txplat_dev_close(int fd) { return g_ops.dev_close(g_ops.ctx, fd); }
int txplat_dev_ioctl(int fd, unsigned long request, void* arg) { return g_ops.dev_ioctl(g_ops.ctx, fd, request, arg); }
int txplat_sock_open(int domain, int type, int protocol) { return g_ops.sock_open(g_ops.ctx, domain, type, protocol); }
int txplat_sock_setopt(int fd, int level, int name, const void* value, unsigned int len) {
    return g_ops.sock_setopt(g_ops.ctx, fd, level, name, value, len);
}
int txplat_sock_bind(int fd, const struct sockaddr* addr, unsigned int len) {
    return g_ops.sock_bind(g_ops.ctx, fd, addr, len);
}
long txplat_sock_recvmsg(int fd, struct msghdr* msg, int flags) {
    return g_ops.sock_recvmsg(g_ops.ctx, fd, msg, flags);
}
int txplat_sock_close(int fd) { return g_ops.sock_close(g_ops.ctx, fd); }
int txplat_usleep(unsigned int usec) { return g_ops.sleep_us(g_ops.ctx, usec); }
int txplat_gettimeofday(struct timeval* tv) { return g_ops.get_time(g_ops.ctx, tv); }

// Plain concatenation: root "/tmp/x" and "/etc/a" give "/tmp/x/etc/a". The fixed path must bring
// its own leading slash.
const char* txplat_path(const char* fixed, char* out, std::size_t outlen) {
    if (!fixed || !out || outlen == 0) return nullptr;
    int n = std::snprintf(out, outlen, "%s%s", g_root, fixed);
    // snprintf returns the length it needed, so a result equal to outlen already lost its last
    // character. The cut path is emptied so it cannot be opened by mistake.
    if (n < 0 || static_cast<std::size_t>(n) >= outlen) {
        out[0] = '\0';
        errno = ENAMETOOLONG;
        return nullptr;
    }
    return out;
}
