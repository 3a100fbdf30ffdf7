// Kernel event listener. The sensor driver's interrupt reports reach us as
// kernel uevents on a netlink socket. Any local process can send to the
// uevent group, so a message only counts when the kernel itself sent it:
// port id 0, group 1, root credentials, nothing truncated.
#include "tx_fphwmode.h"

#include "txlog.h"
#include "txplat_internal.h"
#include "uevent_internal.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <linux/netlink.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Waits on a netlink socket for a kernel uevent with a wanted fingerprint event name.
// tx_uevent_handle opens the process-wide socket on first use, splits the filter into tokens,
// receives messages, drops those sent_by_kernel refuses and lets parse_event compare the rest with
// each token. The descriptor in g_fd is shared by all callers and is published only once the
// socket is bound.
constexpr int kRcvBufBytes = 64 * 1024;
constexpr std::size_t kMsgBuf = 1026;
constexpr long kMaxMsg = 1023;  // two NULs must fit behind an accepted message
constexpr std::size_t kFilterBuf = 257;
// Two less than the buffer, which starts zeroed, so a filter cut off at this length still ends in
// a NUL.
constexpr std::size_t kFilterMax = 255;
constexpr int kMaxTokens = 5;
constexpr std::uint32_t kKernelGroup = 1;

// Below 1: no socket yet (after a failed creation, the failure value).
std::atomic<int> g_fd{0};
// The catcher and the caller's thread may both be first.
std::mutex g_open_lock;

bool starts_with(const char* s, const char* prefix, std::size_t n) { return std::strncmp(s, prefix, n) == 0; }

// atoi's result for the numbers a kernel sends, without its undefined
// behaviour for the ones it does not.
std::int32_t to_int(const char* s) {
    // Where long has 64 bits, strtol can return more than fits the result: "4294967295" becomes
    // INT32_MAX. Text without digits gives 0.
    const long v = std::strtol(s, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

bool sent_by_kernel(const msghdr& msg, long n, const sockaddr_nl& from) {
    if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) return false;
    if (n > kMaxMsg) return false;
    if (msg.msg_namelen != sizeof(sockaddr_nl) || from.nl_family != AF_NETLINK) return false;
    if (from.nl_groups != kKernelGroup || from.nl_pid != 0) return false;
    // The kernel attaches these credentials because uevent_socket_open turned SO_PASSCRED on;
    // without that option every message would be refused here.
    const cmsghdr* c = CMSG_FIRSTHDR(&msg);
    if (!c || c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_CREDENTIALS) return false;
    if (c->cmsg_len < CMSG_LEN(sizeof(ucred)) || c->cmsg_len > msg.msg_controllen) return false;
    ucred cred;
    std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
    return cred.uid == 0;
}

// The stored result is below 1, so the next uevent_socket_open tries again instead of taking the
// socket as open.
int open_failed(int result) {
    g_fd.store(result);
    TXLOG(TX_LOG_ERROR, "Open uevent failed\n");
    return -1;
}

}  // namespace

int uevent_socket_fd() { return g_fd.load(); }

int uevent_socket_open(int in_timeout) {
    // The first test avoids the lock once the socket exists; the second catches a thread that
    // opened it while this one waited. An existing socket keeps its receive time-out whatever
    // in_timeout says.
    if (g_fd.load() >= 1) return 0;
    std::lock_guard<std::mutex> lock(g_open_lock);
    if (g_fd.load() >= 1) return 0;
    const int s = txplat_sock_open(AF_NETLINK, SOCK_DGRAM, NETLINK_KOBJECT_UEVENT);
    if (s < 0) return open_failed(s);
    const int rcvbuf = kRcvBufBytes;
    // Forcing the buffer size needs a privilege the process may lack. The result is ignored
    // because the socket works with the default size too.
    txplat_sock_setopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf);
    const int on = 1;
    txplat_sock_setopt(s, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    if (in_timeout > 0) {
        timeval tv{};
        // 1500 ms becomes 1 s and 500000 us.
        tv.tv_sec = in_timeout / 1000;
        tv.tv_usec = (in_timeout % 1000) * 1000;
        txplat_sock_setopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_pid = static_cast<std::uint32_t>(::getpid());
    // Joins all 32 groups of the mask; sent_by_kernel later keeps only messages for group 1.
    addr.nl_groups = 0xFFFFFFFFu;
    int r = txplat_sock_bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (r < 0 && errno == EADDRINUSE) {
        // Another netlink socket of the host holds our pid as its port: let
        // the kernel pick one.
        addr.nl_pid = 0;
        r = txplat_sock_bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    }
    if (r < 0) {
        // Saved first, since closing the socket may change errno.
        const int err = errno;
        txplat_sock_close(s);
        return open_failed(err > 0 ? -err : -1);
    }
    g_fd.store(s);
    return 0;
}

// The texts in ev point into msg, so msg must outlive ev. A key that occurs twice keeps its last
// value, and the loop relies on an empty string to end the message.
int parse_event(const char* msg, struct uevent* ev, const char* filter) {
    ev->fp_event = ev->action = ev->path = ev->subsystem = ev->firmware = "";
    ev->major = ev->minor = -1;
    while (*msg) {
        if (starts_with(msg, "TARNEX_FP_EVENT=", 16)) {
            ev->fp_event = msg + 16;
        } else if (starts_with(msg, "tarnex_fp", 9)) {
            ev->fp_event = "IRQ";
            TXLOG(TX_LOG_DEBUG, "test entry in!! fp_event=%s", ev->fp_event);
        } else if (starts_with(msg, "ACTION=", 7)) {
            ev->action = msg + 7;
        } else if (starts_with(msg, "DEVPATH=", 8)) {
            ev->path = msg + 8;
        } else if (starts_with(msg, "SUBSYSTEM=", 10)) {
            ev->subsystem = msg + 10;
        } else if (starts_with(msg, "FIRMWARE=", 9)) {
            ev->firmware = msg + 9;
        } else if (starts_with(msg, "MAJOR=", 6)) {
            ev->major = to_int(msg + 6);
        } else if (starts_with(msg, "MINOR=", 6)) {
            ev->minor = to_int(msg + 6);
        }
        msg += std::strlen(msg) + 1;
    }
    // Compares whole names, so the event IRQ_FORGED does not match the filter IRQ.
    if (std::strcmp(ev->fp_event, filter) != 0) return 0;
    TXLOG(TX_LOG_DEBUG, "event { '%s','%s', '%s', '%s', '%s', %d, %d }\n", ev->fp_event, ev->action, ev->path,
          ev->subsystem, ev->firmware, ev->major, ev->minor);
    return 1;
}

extern "C" int tx_uevent_handle(const char* filter, int in_timeout) {
    if (uevent_socket_open(in_timeout) != 0) return -1;
    const int fd = g_fd.load();
    // Only an in_timeout of 0 acts on each call; a positive one works through the socket option
    // set at creation.
    const int flags = MSG_WAITALL | (in_timeout == 0 ? MSG_DONTWAIT : 0);

    char tokens_buf[kFilterBuf] = {};
    const char* tokens[kMaxTokens] = {};
    int ntokens = 0;
    if (filter) {
        std::strncpy(tokens_buf, filter, kFilterMax);
        char* p = tokens_buf;
        while (ntokens < kMaxTokens) {
            // "IRQ IRQ_FORGED" gives tokens 0 and 1, reported as 1 and 2. The fifth token is also
            // cut at its space, so text after it is ignored.
            tokens[ntokens++] = p;
            char* space = std::strchr(p, ' ');
            if (!space) break;
            *space = '\0';
            p = space + 1;
        }
    }

    for (;;) {
        char buf[kMsgBuf];
        sockaddr_nl from{};
        alignas(cmsghdr) unsigned char control[32];
        static_assert(sizeof control >= CMSG_SPACE(sizeof(ucred)), "room for the credentials");
        iovec iov{buf, sizeof buf};
        // Set up anew in each round because recvmsg overwrites the name length, control length and
        // flags.
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const long n = txplat_sock_recvmsg(fd, &msg, flags);
        if (n == 0) return 0;
        if (n < 0) return -1;
        // A refused message starts a new receive with a full time-out, so the total wait can
        // exceed in_timeout.
        if (!sent_by_kernel(msg, n, from)) continue;
        // sent_by_kernel limits n to 1023, so these NULs land at index 1024 at most, and
        // parse_event finds the empty string it stops at.
        buf[n] = '\0';
        buf[n + 1] = '\0';
        uevent ev;
        if (!filter) {
            if (parse_event(buf, &ev, "IRQ")) return 1;
            continue;
        }
        for (int i = 0; i < ntokens; ++i)
            if (parse_event(buf, &ev, tokens[i])) return i + 1;
    }
}

extern "C" int TXFP_DetectFingerPress(void) { return tx_uevent_handle("IRQ IRQ_FORGED", -1); }
