// The simulated kernel's uevent socket and the sensor's interrupt line.
//
// The line raises a kernel-shaped uevent a little while (in virtual time)
// after the interrupt is enabled in a mode that fires. Delivery follows the
// virtual clock: a sleep on the thread that owns the sensor hands over what
// falls due during it and waits until every receiving thread has dealt with
// it and waits again, so the outcome never depends on thread timing.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <linux/netlink.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "txplat.h"

namespace fxsim {

// One datagram on the uevent socket and what comes with it.
struct Uevent {
    std::string body;                         // NUL-terminated strings, back to back
    std::uint32_t port = 0;                   // sender's port id; 0 is the kernel
    std::uint32_t groups = 1;                 // sender's group mask
    unsigned name_len = sizeof(sockaddr_nl);  // length of the sender address handed out
    unsigned short family = AF_NETLINK;
    bool creds = true;  // credentials come along (with SO_PASSCRED)
    int cmsg_level = SOL_SOCKET;
    int cmsg_type = SCM_CREDENTIALS;
    std::size_t cmsg_len = 0;  // 0: a whole credentials entry
    std::uint32_t uid = 0, gid = 0;
    std::int32_t pid = 0;
    bool ctrunc = false;       // control data reported cut short
    int error = 0;             // the receive fails with this errno instead
    bool end_of_data = false;  // the receive reports 0
};

// A message of these strings, each followed by its NUL.
Uevent uevent_of(std::initializer_list<std::string> strings);
// What the driver's interrupt looks like: "change@<devpath>", "ACTION=change",
// "DEVPATH=", "SUBSYSTEM=", "TARNEX_FP_EVENT=<name>", from the kernel as root.
Uevent kernel_uevent(const std::string& fp_event = "IRQ");
// Appends one more key so that the body is exactly total bytes long.
void pad_uevent(Uevent& e, std::size_t total);

// Faults of the interrupt line.
struct IrqFaults {
    bool silent = false;            // never fires
    bool fires_when_quiet = false;  // fires in the mode where it must stay quiet
    bool levels_close = false;      // the two low-gain levels lie too close together
    bool from_user_space = false;   // its events come from a user-space port
    std::string event = "IRQ";      // the event name it sends
    std::uint32_t delay_us = 20'000;
};
// "no-irq", "irq-in-quiet", "irq-levels-close", "irq-user-space", "irq-forged".
bool apply_irq_fault(const std::string& name, IrqFaults& f);
const std::vector<std::string>& irq_fault_names();

// Register that holds the level at which the last low-gain interrupt fired.
inline constexpr std::uint32_t kIrqLevelReg = 0xFF08003Cu;
inline constexpr std::uint32_t kIrqLevelMode1 = 0xA0u, kIrqLevelMode2 = 0x40u, kIrqLevelClose = 0x90u;

struct UeventSocket {
    int fd = -1;
    bool bound = false;
    bool closed = false;
    std::uint32_t port = 0, groups = 0;
    int rcvbuf = 0;
    bool passcred = false;
    long timeout_us = -1;  // SO_RCVTIMEO; -1 none
};

class Uevents {
public:
    // owner: the thread whose sleeps drive the virtual clock, which reads
    // now_us at the start.
    Uevents(std::thread::id owner, std::uint64_t now_us);
    Uevents(const Uevents&) = delete;
    Uevents& operator=(const Uevents&) = delete;

    // Test side. inject: waiting on the socket at once; schedule: falls due
    // at that virtual time (dropped then when no socket is bound, as the
    // kernel drops a broadcast nobody listens to).
    void inject(Uevent e);
    void schedule(std::uint64_t at_us, Uevent e);
    std::size_t waiting() const;
    std::size_t pending() const;
    std::vector<UeventSocket> sockets() const;
    long receives() const;         // recvmsg calls
    int last_flags() const;        // flags of the last recvmsg
    long timeouts() const;         // receives that found nothing in time
    long dropped() const;          // due with no socket bound
    long receiver_sleeps() const;  // sleeps on threads other than the owner
    std::uint64_t receiver_slept_us() const;
    long settle_timeouts() const;  // hand-overs that gave up waiting for a receiver

    // Socket faults; set them before the library opens its socket.
    int open_errno = 0;
    int bind_errno = 0;
    std::vector<std::uint32_t> ports_in_use;

    // The platform operations behind the table.
    static constexpr long kClosed = -1000;  // the sensor is gone
    int sock_open(int domain, int type, int protocol);
    int sock_setopt(int fd, int level, int name, const void* value, unsigned int len);
    int sock_bind(int fd, const sockaddr* addr, unsigned int len);
    long sock_recvmsg(int fd, msghdr* msg, int flags);
    int sock_close(int fd);
    int receiver_sleep(unsigned int usec);
    bool on_owner_thread() const { return std::this_thread::get_id() == owner_; }

    // Clock side: moves now_us forward by usec, handing over on the way.
    void advance(std::uint64_t& now_us, std::uint64_t usec);
    // The clock moved without a sleep (transfer delays).
    void sync_clock(std::uint64_t now_us);
    // The sensor goes away: every receiver stops for good.
    void close_all();

private:
    enum class State { Waiting, Busy, Sleeping };
    struct Receiver {
        State state = State::Busy;
        bool has_deadline = false;
        std::uint64_t until = 0;  // deadline while Waiting, wake time while Sleeping
    };
    UeventSocket* find(int fd);
    bool any_bound() const;
    void release_due();
    bool quiet() const;
    void settle(std::unique_lock<std::mutex>& l);

    const std::thread::id owner_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool closed_ = false;
    bool gave_up_ = false;
    std::uint64_t now_ = 0;
    std::multimap<std::uint64_t, Uevent> pending_;
    std::deque<Uevent> ready_;
    std::vector<UeventSocket> socks_;
    int next_fd_ = 3000;
    std::map<std::thread::id, Receiver> receivers_;
    long receives_ = 0, timeouts_ = 0, dropped_ = 0, receiver_sleeps_ = 0, settle_timeouts_ = 0;
    int last_flags_ = 0;
    std::uint64_t receiver_slept_us_ = 0;
};

// Puts the socket operations and the sleep that hands over events into a
// sensor's table; ctx is the sensor.
void add_uevent_ops(txplat_ops_t& t);
// The sensors' event sockets by sensor, so that a receiving thread that
// outlives its sensor finds none and stops.
void register_uevents(const void* sensor, std::shared_ptr<Uevents> u);
void unregister_uevents(const void* sensor);

}  // namespace fxsim
