// The simulated uevent socket itself: what a receive hands out, and the
// hand-over on the virtual clock that keeps the interrupt tests exact.
#include "sim_fixture.h"
#include "tx_fphwmode.h"
#include "tx_hardware.h"
#include "txplat_internal.h"
#include "uevent_internal.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace {

using fxsim::kernel_uevent;

// The tests call the txplat_sock layer directly, or run a second thread against it while the test
// thread moves the virtual clock with txplat_usleep. inject() queues an event at once, schedule()
// sends one at a virtual time.
class SimSocket : public fxsimtest::SimTest {
protected:
    fxsim::Uevents& uev() { return sim().uevents(); }

    // nl_pid stays 0, which in netlink asks for an assigned port, so one test can hold two bound
    // sockets. Group 1 is the group the kernel sends its uevents to.
    int open_bound(bool passcred = true) {
        const int fd = txplat_sock_open(AF_NETLINK, SOCK_DGRAM, NETLINK_KOBJECT_UEVENT);
        const int on = passcred ? 1 : 0;
        txplat_sock_setopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
        sockaddr_nl a{};
        a.nl_family = AF_NETLINK;
        a.nl_groups = 1;
        EXPECT_EQ(0, txplat_sock_bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a));
        return fd;
    }

    struct Received {
        long n = 0;
        int flags = 0;
        unsigned namelen = 0;
        sockaddr_nl from{};
        std::size_t controllen = 0;
        std::size_t cmsg_len = 0;
        int cmsg_level = 0, cmsg_type = 0;
        ucred cred{};
        std::string data;
    };
    // The default MSG_DONTWAIT turns an empty queue into -1 instead of a hang. `control` is the
    // size claimed for c, so it must not exceed its 64 bytes.
    Received receive(int fd, std::size_t buf, std::size_t control, int flags = MSG_DONTWAIT) {
        Received r;
        std::string b(buf, '\0');
        alignas(cmsghdr) unsigned char c[64] = {};
        iovec iov{b.data(), buf};
        msghdr msg{};
        msg.msg_name = &r.from;
        msg.msg_namelen = sizeof r.from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = c;
        msg.msg_controllen = control;
        r.n = txplat_sock_recvmsg(fd, &msg, flags);
        r.flags = msg.msg_flags;
        r.namelen = msg.msg_namelen;
        r.controllen = msg.msg_controllen;
        // The header fields are read only if a whole header came back, and the credentials only if
        // they fit behind it; otherwise the zeros set in Received stay.
        if (r.controllen >= sizeof(cmsghdr)) {
            const auto* h = reinterpret_cast<const cmsghdr*>(c);
            r.cmsg_len = h->cmsg_len;
            r.cmsg_level = h->cmsg_level;
            r.cmsg_type = h->cmsg_type;
        }
        if (r.controllen >= CMSG_LEN(sizeof r.cred))
            std::memcpy(&r.cred, CMSG_DATA(reinterpret_cast<cmsghdr*>(c)), sizeof r.cred);
        // A receive may report more bytes than the buffer holds, so the copy is capped at buf; an
        // error (-1) leaves data empty.
        if (r.n > 0) r.data.assign(b.data(), std::min<std::size_t>(static_cast<std::size_t>(r.n), buf));
        return r;
    }
};

TEST_F(SimSocket, KernelEventComesWithAddressAndCredentials) {
    const int fd = open_bound();
    const fxsim::Uevent e = kernel_uevent("IRQ");
    uev().inject(e);
    // On a 64-bit build 32 is exactly CMSG_SPACE(sizeof(ucred)): a 16-byte header, 12 bytes of
    // credentials and 4 of padding. cmsg_len leaves the padding out and is 28.
    const Received r = receive(fd, 1026, 32);
    ASSERT_EQ(static_cast<long>(e.body.size()), r.n);
    EXPECT_EQ(e.body, r.data);
    EXPECT_EQ(0, r.flags);
    EXPECT_EQ(sizeof(sockaddr_nl), r.namelen);
    EXPECT_EQ(AF_NETLINK, r.from.nl_family);
    EXPECT_EQ(0u, r.from.nl_pid);
    EXPECT_EQ(1u, r.from.nl_groups);
    EXPECT_EQ(CMSG_SPACE(sizeof(ucred)), r.controllen);
    EXPECT_EQ(SOL_SOCKET, r.cmsg_level);
    EXPECT_EQ(SCM_CREDENTIALS, r.cmsg_type);
    EXPECT_EQ(CMSG_LEN(sizeof(ucred)), r.cmsg_len);
    EXPECT_EQ(0u, r.cred.uid);
    // The length 20 takes in the closing NUL, so a longer value such as IRQ_FORGED would not be
    // found here.
    EXPECT_NE(std::string::npos, r.data.find(std::string("TARNEX_FP_EVENT=IRQ\0", 20)));
    EXPECT_EQ(0, r.data.rfind("change@", 0));
}

TEST_F(SimSocket, ShortBuffersAreReportedAsTheKernelReportsThem) {
    const int fd = open_bound();
    uev().inject(kernel_uevent("IRQ"));
    // The result is the 10 bytes copied; MSG_TRUNC alone tells that there was more. The rest is
    // gone, and the next receive starts with the next event.
    Received r = receive(fd, 10, 32);
    EXPECT_EQ(10, r.n);
    EXPECT_EQ(MSG_TRUNC, r.flags & MSG_TRUNC);

    uev().inject(kernel_uevent("IRQ"));
    // Four bytes short of the credentials: the header fits but the ucred does not, so the control
    // data is cut while the message itself has room.
    r = receive(fd, 1026, CMSG_LEN(sizeof(ucred)) - 4);
    EXPECT_EQ(MSG_CTRUNC, r.flags & MSG_CTRUNC);

    const int plain = open_bound(false);
    uev().inject(kernel_uevent("IRQ"));
    r = receive(plain, 1026, 32);
    EXPECT_EQ(0u, r.controllen) << "no credentials without SO_PASSCRED";

    // fd is bound as well, yet it gets no copy of the event that `plain` took: an injected event
    // is handed out once.
    r = receive(fd, 1026, 32);
    EXPECT_EQ(-1, r.n) << "nothing waiting";
}

TEST_F(SimSocket, BroadcastWithNobodyListeningIsLost) {
    // Whether anybody listens is decided when the event falls due. The sleep passes that moment
    // with no socket bound, so the event counts as dropped and is not kept for a later socket.
    uev().schedule(sim().now_us() + 1000, kernel_uevent("IRQ"));
    txplat_usleep(2000);
    EXPECT_EQ(1, uev().dropped());
    EXPECT_EQ(0u, uev().waiting());
}

TEST_F(SimSocket, InterruptIsSentOnlyAfterEnablingInAModeThatFires) {
    struct Case {
        const char* mode;
        bool fires;
    };
    const Case cases[] = {
        {"test_interrupt_mode1", false},   {"test_interrupt_mode2", true}, {"low_agc_interrupt_mode1", true},
        {"low_agc_interrupt_mode2", true}, {"normal_mode", false},         {"finger_detect_mode", false}};
    ASSERT_EQ(0, TXFP_HWInit());
    long sent = 0;
    for (const Case& c : cases) {
        // The register takes the mode's index, found here by name. Each name in cases must be in
        // mode_names(), as nothing else ends the search.
        std::uint32_t idx = 0;
        while (fxsim::mode_names()[idx] != c.mode) ++idx;
        ASSERT_EQ(0, TXFP_HWRegisterSet(fxsim::kModeReg, fxsim::kModeTag | idx));
        ASSERT_EQ(c.mode, sim().mode_name());
        EXPECT_EQ(0u, uev().pending()) << "nothing before the enable";
        ASSERT_EQ(0, TXFP_HWEnableIRQ(1));
        EXPECT_EQ(c.fires ? 1u : 0u, uev().pending()) << c.mode;
        // No socket is bound, so what falls due is lost: that shows when.
        txplat_usleep(19'000);
        EXPECT_EQ(sent, uev().dropped()) << "not before the line's delay";
        txplat_usleep(1'000);
        // The running total goes 0, 1, 2, 3, 3, 3 over the six modes. The 19 ms and 1 ms sleeps
        // place the event at exactly 20 ms after the enable.
        sent += c.fires;
        EXPECT_EQ(sent, uev().dropped()) << c.mode;
    }
    ASSERT_EQ(0, TXFP_HWEnableIRQ(0));
    EXPECT_EQ(0u, uev().pending()) << "disabling sends nothing";
}

// A receiving thread like the catcher: the sleep that passes the event's
// time returns only once the thread has stored it and waits again.
TEST_F(SimSocket, SleepHandsOverBeforeItReturns) {
    // Opened before the first event is scheduled; without a bound socket that event could be lost
    // before the thread gets to its receive.
    ASSERT_EQ(0, uevent_socket_open(-1));
    std::atomic<int> last{0}, count{0};
    std::thread receiver([&] {
        for (;;) {
            const int r = TXFP_DetectFingerPress();
            last.store(r);
            // Counted after the result is stored, so a reader that sees the new count also sees
            // the result that belongs to it.
            count.fetch_add(1);
        }
    });
    // The loop has no end, so a join would hang.
    receiver.detach();
    for (int i = 1; i <= 20; ++i) {
        // Odd rounds send IRQ, which is result 1, even rounds IRQ_FORGED, result 2. A result left
        // over from the round before therefore fails the check.
        uev().schedule(sim().now_us() + 10'000, kernel_uevent(i % 2 ? "IRQ" : "IRQ_FORGED"));
        txplat_usleep(5'000);
        EXPECT_EQ(i - 1, count.load()) << "not due yet";
        txplat_usleep(5'000);
        EXPECT_EQ(i, count.load());
        EXPECT_EQ(i % 2 ? 1 : 2, last.load());
    }
    EXPECT_EQ(0, uev().settle_timeouts());
    // The sensor goes while the thread waits: the thread stays parked.
}

TEST_F(SimSocket, ReceiveTimeOutOfAReceivingThreadRunsInVirtualTime) {
    // -2 is no result of the listener, so the -1 checked below must come from a finished call. The
    // clock may move only after receives() shows the thread waiting, or its 500 ms would start
    // late.
    std::atomic<int> result{-2}, count{0};
    std::thread waiter([&] {
        for (;;) {
            result.store(tx_uevent_handle("IRQ", 500));
            count.fetch_add(1);
        }
    });
    waiter.detach();
    while (uev().receives() == 0) std::this_thread::yield();
    txplat_usleep(499'000);
    EXPECT_EQ(0, count.load()) << "still waiting";
    txplat_usleep(1'000);
    EXPECT_EQ(1, count.load());
    EXPECT_EQ(-1, result.load());
    EXPECT_EQ(1, uev().timeouts());
    EXPECT_EQ(0, uev().settle_timeouts());
}

TEST_F(SimSocket, BackOffOfAReceivingThreadLastsInVirtualTime) {
    std::atomic<int> phase{0};
    std::thread sleeper([&] {
        phase.store(1);
        txplat_usleep(100'000);
        phase.store(2);
        // Once awake, the thread goes on to a blocking receive, which gives the sleeping test
        // thread a new wait to hand over to.
        uevent_socket_open(-1);
        TXFP_DetectFingerPress();
    });
    sleeper.detach();
    while (phase.load() == 0) std::this_thread::yield();
    // Let the thread reach its sleep before the clock moves.
    while (uev().receiver_sleeps() == 0) std::this_thread::yield();
    txplat_usleep(99'000);
    EXPECT_EQ(1, phase.load());
    txplat_usleep(1'000);
    EXPECT_EQ(2, phase.load());
    EXPECT_EQ(100'000u, uev().receiver_slept_us());
}

}  // namespace
