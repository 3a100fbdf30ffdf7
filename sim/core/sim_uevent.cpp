// The simulated uevent socket, its hand-over on the virtual clock and the
// sensor's interrupt line.
#include "sim_uevent.h"

#include "fxsim.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/time.h>

namespace fxsim {

namespace {

constexpr const char* kDevPath = "/devices/platform/tarnex_fp";
// A receiver that never comes back would hang the test; give up after this.
constexpr auto kSettleGuard = std::chrono::seconds(10);

// Maps a sensor's address to its uevent state. The address serves only as a key, and shared
// ownership keeps the state alive for a thread still inside a call after the entry has been
// removed.
struct Registry {
    std::mutex m;
    std::map<const void*, std::shared_ptr<Uevents>> by_sensor;
};
// Never destroyed: parked threads may still look it up at exit.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

std::shared_ptr<Uevents> find_uevents(const void* sensor) {
    Registry& r = registry();
    std::lock_guard<std::mutex> l(r.m);
    auto it = r.by_sensor.find(sensor);
    return it == r.by_sensor.end() ? nullptr : it->second;
}

// A receiver whose sensor has gone waits here for good, as on a socket
// nobody sends to.
[[noreturn]] void park() {
    // Both objects are left on the heap so that threads still waiting at exit never use a
    // destroyed mutex or condition variable. The endless loop absorbs spurious wake-ups.
    static std::mutex* m = new std::mutex;
    static std::condition_variable* cv = new std::condition_variable;
    std::unique_lock<std::mutex> l(*m);
    for (;;) cv->wait(l);
}

// Fills msg as the kernel's recvmsg would: body, sender address, credentials, flags. A body of 100
// bytes into two buffers of 40 copies 80 and sets MSG_TRUNC; the result is 80, or 100 if the
// caller passed MSG_TRUNC.
long copy_out(const Uevent& e, msghdr& msg, int flags, bool passcred) {
    int out_flags = 0;
    std::size_t off = 0, cap = 0;
    for (std::size_t i = 0; i < msg.msg_iovlen; ++i) {
        // Once the body is used up take is 0, but the loop goes on so that cap ends as the total
        // capacity.
        const std::size_t take = std::min(msg.msg_iov[i].iov_len, e.body.size() - off);
        if (take) std::memcpy(msg.msg_iov[i].iov_base, e.body.data() + off, take);
        off += take;
        cap += msg.msg_iov[i].iov_len;
    }
    if (e.body.size() > cap) out_flags |= MSG_TRUNC;

    if (msg.msg_name) {
        sockaddr_nl a{};
        a.nl_family = e.family;
        a.nl_pid = e.port;
        a.nl_groups = e.groups;
        std::memcpy(msg.msg_name, &a, std::min<std::size_t>({msg.msg_namelen, e.name_len, sizeof a}));
    }
    // The event's name length is reported in full even when the copy above was cut to the caller's
    // buffer.
    msg.msg_namelen = e.name_len;

    std::size_t written = 0;
    if (passcred && e.creds && msg.msg_control) {
        alignas(cmsghdr) unsigned char entry[CMSG_SPACE(sizeof(ucred))] = {};
        auto* h = reinterpret_cast<cmsghdr*>(entry);
        // An event may declare a header length of its own; 0 selects the correct one. The bytes
        // copied are bounded by the size of entry, whatever length is declared.
        const std::size_t declared = e.cmsg_len ? e.cmsg_len : CMSG_LEN(sizeof(ucred));
        h->cmsg_len = declared;
        h->cmsg_level = e.cmsg_level;
        h->cmsg_type = e.cmsg_type;
        const ucred c{e.pid, e.uid, e.gid};
        std::memcpy(CMSG_DATA(h), &c, sizeof c);
        const std::size_t want = std::min(sizeof entry, CMSG_ALIGN(declared));
        if (msg.msg_controllen < want) {
            out_flags |= MSG_CTRUNC;
            // A control buffer too small for even a header receives nothing; a larger one that is
            // still too short receives the part that fits.
            written = msg.msg_controllen < sizeof(cmsghdr) ? 0 : msg.msg_controllen;
        } else {
            written = want;
        }
        std::memcpy(msg.msg_control, entry, written);
    }
    // Becomes 0 when no credentials were delivered, so the caller sees no control message.
    msg.msg_controllen = written;
    if (e.ctrunc) out_flags |= MSG_CTRUNC;
    msg.msg_flags = out_flags;
    const long full = static_cast<long>(e.body.size());
    return (flags & MSG_TRUNC) ? full : static_cast<long>(std::min(e.body.size(), cap));
}

}  // namespace

// Each string ends in a NUL, the last one too: "A=1" and "B=2" make a body of 8 bytes.
Uevent uevent_of(std::initializer_list<std::string> strings) {
    Uevent e;
    for (const auto& s : strings) {
        e.body += s;
        e.body.push_back('\0');
    }
    return e;
}

Uevent kernel_uevent(const std::string& fp_event) {
    const std::string dev = kDevPath;
    return uevent_of(
        {"change@" + dev, "ACTION=change", "DEVPATH=" + dev, "SUBSYSTEM=platform", "TARNEX_FP_EVENT=" + fp_event});
}

// Brings the body to exactly total bytes with one more string. From 100 to 120 it adds "PAD=", 15
// fill characters and the NUL. If total leaves no room for the key and its NUL, the event stays as
// it is.
void pad_uevent(Uevent& e, std::size_t total) {
    const std::string key = "PAD=";
    if (e.body.size() + key.size() + 1 > total) return;
    e.body += key + std::string(total - e.body.size() - key.size() - 1, 'x');
    e.body.push_back('\0');
}

// These names must match the strings apply_irq_fault() compares with.
const std::vector<std::string>& irq_fault_names() {
    static const std::vector<std::string> names = {"no-irq", "irq-in-quiet", "irq-levels-close", "irq-user-space",
                                                   "irq-forged"};
    return names;
}

// Sets one fault and leaves the others alone, so calls add up. An unknown name changes nothing and
// returns false.
bool apply_irq_fault(const std::string& name, IrqFaults& f) {
    if (name == "no-irq") f.silent = true;
    else if (name == "irq-in-quiet") f.fires_when_quiet = true;
    else if (name == "irq-levels-close") f.levels_close = true;
    else if (name == "irq-user-space") f.from_user_space = true;
    else if (name == "irq-forged") f.event = "IRQ_FORGED";
    else return false;
    return true;
}

void register_uevents(const void* sensor, std::shared_ptr<Uevents> u) {
    Registry& r = registry();
    std::lock_guard<std::mutex> l(r.m);
    r.by_sensor[sensor] = std::move(u);
}

// Drops the registry's share only. Threads already blocked in a receive are not woken by this;
// close_all() does that.
void unregister_uevents(const void* sensor) {
    Registry& r = registry();
    std::lock_guard<std::mutex> l(r.m);
    r.by_sensor.erase(sensor);
}

// Each operation looks the sensor up anew, so a receiver thread that outlives its sensor gets an
// error or parks instead of reaching a dead object. Without captures the lambdas convert to plain
// function pointers, and the context c carries the sensor's address.
void add_uevent_ops(txplat_ops_t& t) {
    t.sock_open = [](void* c, int domain, int type, int protocol) -> int {
        auto u = find_uevents(c);
        if (!u) return errno = EBADF, -1;
        return u->sock_open(domain, type, protocol);
    };
    t.sock_setopt = [](void* c, int fd, int level, int name, const void* value, unsigned int len) -> int {
        auto u = find_uevents(c);
        if (!u) return errno = EBADF, -1;
        return u->sock_setopt(fd, level, name, value, len);
    };
    t.sock_bind = [](void* c, int fd, const sockaddr* addr, unsigned int len) -> int {
        auto u = find_uevents(c);
        if (!u) return errno = EBADF, -1;
        return u->sock_bind(fd, addr, len);
    };
    t.sock_recvmsg = [](void* c, int fd, msghdr* msg, int flags) -> long {
        auto u = find_uevents(c);
        if (!u) park();
        const long r = u->sock_recvmsg(fd, msg, flags);
        if (r == Uevents::kClosed) {
            // park() never returns, so the local share must be given up first or the state would
            // never be freed.
            u.reset();
            park();
        }
        return r;
    };
    t.sock_close = [](void* c, int fd) -> int {
        auto u = find_uevents(c);
        if (!u) return errno = EBADF, -1;
        return u->sock_close(fd);
    };
    t.sleep_us = [](void* c, unsigned int usec) -> int {
        auto u = find_uevents(c);
        if (!u) return 0;  // the sensor is gone: the thread parks at its next receive
        // Only the owner's thread turns c back into a Sensor. Other threads use it purely as a
        // lookup key and sleep on the virtual clock until the owner advances it.
        if (u->on_owner_thread()) {
            u.reset();
            return static_cast<Sensor*>(c)->op_sleep(usec);
        }
        const int r = u->receiver_sleep(usec);
        if (r == Uevents::kClosed) {
            u.reset();
            park();
        }
        return r;
    };
}

Uevents::Uevents(std::thread::id owner, std::uint64_t now_us) : owner_(owner), now_(now_us) {}

void Uevents::sync_clock(std::uint64_t now_us) {
    std::lock_guard<std::mutex> l(m_);
    // The virtual clock never runs backwards; an older time is ignored.
    now_ = std::max(now_, now_us);
}

// Available at once, without the check for a bound socket that scheduled events go through.
void Uevents::inject(Uevent e) {
    std::lock_guard<std::mutex> l(m_);
    ready_.push_back(std::move(e));
    cv_.notify_all();
}

// The event waits here until advance() reaches its time; scheduling alone wakes nobody, even if
// the time has already passed.
void Uevents::schedule(std::uint64_t at_us, Uevent e) {
    std::lock_guard<std::mutex> l(m_);
    pending_.emplace(at_us, std::move(e));
}

// Like the other accessors, it takes the lock because receiver threads change these values while
// the test reads them.
std::size_t Uevents::waiting() const {
    std::lock_guard<std::mutex> l(m_);
    return ready_.size();
}

std::size_t Uevents::pending() const {
    std::lock_guard<std::mutex> l(m_);
    return pending_.size();
}

// Returns a copy that also includes closed sockets.
std::vector<UeventSocket> Uevents::sockets() const {
    std::lock_guard<std::mutex> l(m_);
    return socks_;
}

long Uevents::receives() const {
    std::lock_guard<std::mutex> l(m_);
    return receives_;
}

int Uevents::last_flags() const {
    std::lock_guard<std::mutex> l(m_);
    return last_flags_;
}

long Uevents::timeouts() const {
    std::lock_guard<std::mutex> l(m_);
    return timeouts_;
}

long Uevents::dropped() const {
    std::lock_guard<std::mutex> l(m_);
    return dropped_;
}

long Uevents::receiver_sleeps() const {
    std::lock_guard<std::mutex> l(m_);
    return receiver_sleeps_;
}

std::uint64_t Uevents::receiver_slept_us() const {
    std::lock_guard<std::mutex> l(m_);
    return receiver_slept_us_;
}

long Uevents::settle_timeouts() const {
    std::lock_guard<std::mutex> l(m_);
    return settle_timeouts_;
}

// The caller must hold m_. Closed sockets are not found, so using their descriptor fails with
// EBADF.
UeventSocket* Uevents::find(int fd) {
    for (auto& s : socks_)
        if (s.fd == fd && !s.closed) return &s;
    return nullptr;
}

bool Uevents::any_bound() const {
    for (const auto& s : socks_)
        if (s.bound && !s.closed) return true;
    return false;
}

int Uevents::sock_open(int domain, int type, int protocol) {
    std::lock_guard<std::mutex> l(m_);
    if (open_errno) return errno = open_errno, -1;
    // The mask strips flags such as SOCK_CLOEXEC, which Linux passes in the same argument as the
    // type.
    if (domain != AF_NETLINK || (type & 0xF) != SOCK_DGRAM || protocol != NETLINK_KOBJECT_UEVENT)
        return errno = EPROTONOSUPPORT, -1;
    UeventSocket s;
    s.fd = next_fd_++;
    socks_.push_back(s);
    return s.fd;
}

int Uevents::sock_setopt(int fd, int level, int name, const void* value, unsigned int len) {
    std::lock_guard<std::mutex> l(m_);
    UeventSocket* s = find(fd);
    if (!s) return errno = EBADF, -1;
    if (level != SOL_SOCKET || !value) return errno = EINVAL, -1;
    switch (name) {
        case SO_RCVBUF:
        case SO_RCVBUFFORCE:
            if (len < sizeof(int)) return errno = EINVAL, -1;
            std::memcpy(&s->rcvbuf, value, sizeof(int));
            return 0;
        case SO_PASSCRED: {
            if (len < sizeof(int)) return errno = EINVAL, -1;
            int on = 0;
            std::memcpy(&on, value, sizeof on);
            s->passcred = on != 0;
            return 0;
        }
        case SO_RCVTIMEO: {
            if (len < sizeof(timeval)) return errno = EINVAL, -1;
            timeval tv{};
            std::memcpy(&tv, value, sizeof tv);
            if (tv.tv_usec < 0 || tv.tv_usec >= 1'000'000) return errno = EDOM, -1;
            const long us = static_cast<long>(tv.tv_sec) * 1'000'000L + tv.tv_usec;
            // 2 s and 500000 us become 2500000.
            s->timeout_us = us > 0 ? us : -1;  // 0 means no time-out
            return 0;
        }
        default: return errno = ENOPROTOOPT, -1;
    }
}

int Uevents::sock_bind(int fd, const sockaddr* addr, unsigned int len) {
    std::lock_guard<std::mutex> l(m_);
    UeventSocket* s = find(fd);
    if (!s) return errno = EBADF, -1;
    if (!addr || len < sizeof(sockaddr_nl)) return errno = EINVAL, -1;
    sockaddr_nl a;
    std::memcpy(&a, addr, sizeof a);
    if (a.nl_family != AF_NETLINK || s->bound) return errno = EINVAL, -1;
    if (bind_errno) return errno = bind_errno, -1;
    // Port 0 asks for an automatic choice, so it is not checked against the ports in use.
    if (a.nl_pid != 0 && std::find(ports_in_use.begin(), ports_in_use.end(), a.nl_pid) != ports_in_use.end())
        return errno = EADDRINUSE, -1;
    s->bound = true;
    // An automatic port derives from the descriptor: 5 gives 0x80000005.
    s->port = a.nl_pid ? a.nl_pid : 0x80000000u + static_cast<std::uint32_t>(s->fd);  // the kernel's pick
    s->groups = a.nl_groups;
    // quiet() depends on whether a socket is bound, so a waiting settle() has to check again.
    cv_.notify_all();
    return 0;
}

int Uevents::sock_close(int fd) {
    std::lock_guard<std::mutex> l(m_);
    UeventSocket* s = find(fd);
    if (!s) return errno = EBADF, -1;
    // The record is kept and only marked, so sockets() can still show it.
    s->closed = true;
    return 0;
}

// Receives one message, blocking on the virtual clock. A receiver thread publishes its state
// (Waiting, then Busy) so that advance() knows when it may move time on. Returns kClosed once
// close_all() has run, -1 with errno on errors and time-outs, and otherwise the result of the
// message.
long Uevents::sock_recvmsg(int fd, msghdr* msg, int flags) {
    std::unique_lock<std::mutex> l(m_);
    if (closed_) return kClosed;
    UeventSocket* s = find(fd);
    if (!s) return errno = EBADF, -1;
    if (!msg) return errno = EFAULT, -1;
    ++receives_;
    last_flags_ = flags;
    // Copied before any wait: waiting releases the lock, and a sock_open() in the meantime could
    // move the record s points to.
    const bool passcred = s->passcred;
    const long timeout_us = s->timeout_us;
    Receiver* me = nullptr;
    if (!on_owner_thread()) {
        // The first receiver thread has arrived, so settle() should wait for receivers again.
        if (receivers_.empty()) gave_up_ = false;
        me = &receivers_[std::this_thread::get_id()];
        me->state = State::Waiting;
        me->has_deadline = timeout_us > 0;
        me->until = now_ + static_cast<std::uint64_t>(timeout_us > 0 ? timeout_us : 0);
        cv_.notify_all();
    }
    if (ready_.empty()) {
        // The owner's thread drives the clock: nobody else could bring a
        // message while it waits, so it sees a time-out at once.
        if ((flags & MSG_DONTWAIT) || !me) {
            ++timeouts_;
            if (me) me->state = State::Busy;
            return errno = EAGAIN, -1;
        }
        cv_.wait(l, [&] { return closed_ || !ready_.empty() || (me->has_deadline && now_ >= me->until); });
        if (closed_) return kClosed;
        // A message that arrives together with the deadline wins; only an empty queue counts as a
        // time-out.
        if (ready_.empty()) {
            ++timeouts_;
            me->state = State::Busy;
            cv_.notify_all();
            return errno = EAGAIN, -1;
        }
    }
    Uevent e = std::move(ready_.front());
    ready_.pop_front();
    // Set under the same lock that took the message, so the clock cannot move on until this thread
    // waits or sleeps again.
    if (me) me->state = State::Busy;
    cv_.notify_all();
    // An injected error or end of data uses up its queue entry like any message. The error is
    // checked first.
    if (e.error) return errno = e.error, -1;
    if (e.end_of_data) return 0;
    return copy_out(e, *msg, flags, passcred);
}

// Sleeps in virtual time: only advance() moving now_ past the deadline, or close_all(), ends it. A
// sleep of 0 returns without blocking.
int Uevents::receiver_sleep(unsigned int usec) {
    std::unique_lock<std::mutex> l(m_);
    if (closed_) return static_cast<int>(kClosed);
    ++receiver_sleeps_;
    receiver_slept_us_ += usec;
    Receiver& me = receivers_[std::this_thread::get_id()];
    me.state = State::Sleeping;
    me.until = now_ + usec;
    cv_.notify_all();
    cv_.wait(l, [&] { return closed_ || now_ >= me.until; });
    if (closed_) return static_cast<int>(kClosed);
    me.state = State::Busy;
    cv_.notify_all();
    return 0;
}

// Moves events that are due, earliest first, to the receive queue. Whether a socket is bound is
// decided now, not when the event was scheduled; without one the event is counted as dropped. The
// caller holds m_.
void Uevents::release_due() {
    while (!pending_.empty() && pending_.begin()->first <= now_) {
        if (any_bound()) ready_.push_back(std::move(pending_.begin()->second));
        else ++dropped_;
        pending_.erase(pending_.begin());
    }
    cv_.notify_all();
}

// Tells whether the clock may move: no receiver is running or due to wake, and no queued message
// is about to be taken. With messages queued and no receiver known, a bound socket means its
// thread is still expected, unless settle() has given up on it.
bool Uevents::quiet() const {
    bool someone_waiting = false;
    for (const auto& [id, r] : receivers_) {
        switch (r.state) {
            case State::Busy: return false;
            case State::Sleeping:
                // Its time has come but the thread has not run yet, so it still counts as active.
                if (r.until <= now_) return false;
                break;
            case State::Waiting:
                if (r.has_deadline && r.until <= now_) return false;
                someone_waiting = true;
                break;
        }
    }
    if (ready_.empty()) return true;
    if (someone_waiting) return false;
    // A socket is bound but its receiving thread has not come yet.
    return !receivers_.empty() || !any_bound() || gave_up_;
}

// Waits in real time until the receivers are idle, with one guard for the whole wait. If no
// receiver ever came, gave_up_ spares later calls the same full wait for queued messages.
void Uevents::settle(std::unique_lock<std::mutex>& l) {
    const auto guard = std::chrono::steady_clock::now() + kSettleGuard;
    while (!closed_ && !quiet()) {
        if (cv_.wait_until(l, guard) == std::cv_status::timeout && !quiet()) {
            ++settle_timeouts_;
            if (receivers_.empty()) gave_up_ = true;
            return;
        }
    }
}

// Moves virtual time forward, stopping at each event and deadline so that receivers react at the
// right moment. From 1000 by 500, with an event at 1200 and a time-out at 1300, it stops at 1200,
// 1300 and 1500. Receivers may add deadlines at each stop, so the next one is worked out anew.
void Uevents::advance(std::uint64_t& now_us, std::uint64_t usec) {
    std::unique_lock<std::mutex> l(m_);
    now_ = std::max(now_, now_us);
    const std::uint64_t end = now_ + usec;
    for (;;) {
        release_due();
        settle(l);
        // Tested after releasing and settling, so that events due exactly at the end, or with usec
        // 0, are still delivered.
        if (now_ >= end) break;
        std::uint64_t next = end;
        if (!pending_.empty()) next = std::min(next, pending_.begin()->first);
        for (const auto& [id, r] : receivers_) {
            const bool timed = r.state == State::Sleeping || (r.state == State::Waiting && r.has_deadline);
            if (timed && r.until > now_) next = std::min(next, r.until);
        }
        // An event scheduled for a past time while receivers were settling must not pull the clock
        // back; the next round releases it.
        now_ = std::max(next, now_);
        cv_.notify_all();
    }
    now_us = now_;
}

// Final for this object: blocked receives and sleeps return kClosed, and so do later ones.
void Uevents::close_all() {
    std::lock_guard<std::mutex> l(m_);
    closed_ = true;
    cv_.notify_all();
}

// The line fires a while after the interrupt is enabled in a mode that
// fires; in the low-gain modes the chip latches the level it fired at.
void Sensor::irq_line_enabled() {
    // Schedules nothing unless the enable count is exactly 1.
    if (irq_enabled_ != 1 || faults_.irq.silent) return;
    const std::string m = mode_name();
    const bool low1 = m == "low_agc_interrupt_mode1", low2 = m == "low_agc_interrupt_mode2";
    const bool fires =
        low1 || low2 || m == "test_interrupt_mode2" || (faults_.irq.fires_when_quiet && m == "test_interrupt_mode1");
    if (!fires) return;
    // The level is stored at once, while the event itself follows only after the configured delay.
    if (low1) regs_[kIrqLevelReg] = kIrqLevelMode1;
    if (low2) regs_[kIrqLevelReg] = faults_.irq.levels_close ? kIrqLevelClose : kIrqLevelMode2;
    Uevent e = kernel_uevent(faults_.irq.event);
    // Kernel messages carry netlink port 0, so a non-zero port marks a user-space sender.
    if (faults_.irq.from_user_space) e.port = 4242;
    uevents_->sync_clock(now_us_);
    uevents_->schedule(now_us_ + faults_.irq.delay_us, std::move(e));
}

}  // namespace fxsim
