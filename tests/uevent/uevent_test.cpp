// The kernel event listener against the simulated uevent socket: parsing,
// the filter's tokens, the rules that keep out messages the kernel did not
// send, receive results and the socket's set-up.
#include "sim_fixture.h"
#include "tx_fphwmode.h"
#include "uevent_internal.h"

#include <android/log.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using fxsim::kernel_uevent;
using fxsim::Uevent;
using fxsim::uevent_of;

// A message as the listener hands it to the parser: two NULs behind it.
std::string terminated(const Uevent& e) { return e.body + std::string(2, '\0'); }

// The parser logs a match; the root keeps the log configuration out of the
// real system paths.
using ParseEvent = fxtest::RootTest;

// parse_event returns 1 when the fingerprint name it found equals the filter. SEQNUM has no field
// in uevent and must pass without disturbing the others.
TEST_F(ParseEvent, FillsEveryKeyAndDefaultsTheMissingOnes) {
    const std::string msg =
        terminated(uevent_of({"add@/devices/x", "ACTION=add", "DEVPATH=/devices/x", "SUBSYSTEM=firmware",
                              "FIRMWARE=fw.bin", "MAJOR=189", "MINOR=-3", "TARNEX_FP_EVENT=IRQ", "SEQNUM=7"}));
    uevent ev{};
    ASSERT_EQ(1, parse_event(msg.c_str(), &ev, "IRQ"));
    EXPECT_STREQ("IRQ", ev.fp_event);
    EXPECT_STREQ("add", ev.action);
    EXPECT_STREQ("/devices/x", ev.path);
    EXPECT_STREQ("firmware", ev.subsystem);
    EXPECT_STREQ("fw.bin", ev.firmware);
    EXPECT_EQ(189, ev.major);
    EXPECT_EQ(-3, ev.minor);

    // The same ev is used again on purpose: values such as "IRQ" and 189 from the first message
    // must be reset, not left standing. Missing strings become "" and missing numbers -1.
    const std::string bare = terminated(uevent_of({"remove@/x"}));
    EXPECT_EQ(1, parse_event(bare.c_str(), &ev, "")) << "no fingerprint key matches the empty name";
    for (const char* s : {ev.fp_event, ev.action, ev.path, ev.subsystem, ev.firmware}) EXPECT_STREQ("", s);
    EXPECT_EQ(-1, ev.major);
    EXPECT_EQ(-1, ev.minor);
}

// `match` is the expected return value and `fp_event` the name left in the struct after the walk,
// which is filled in whether or not it matches the filter.
struct ParseCase {
    const char* name;
    std::string msg;
    const char* filter;
    int match;
    const char* fp_event;
};

// GoogleTest finds this overload by argument lookup and prints the short name instead of the raw
// contents of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseEventCases : public fxtest::RootTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(ParseEventCases, MatchesOnlyTheExactName) {
    const ParseCase& c = GetParam();
    uevent ev{};
    EXPECT_EQ(c.match, parse_event(c.msg.c_str(), &ev, c.filter));
    EXPECT_STREQ(c.fp_event, ev.fp_event);
}

// The strings are walked in order and a later fingerprint string replaces an earlier one. A string
// starting with "tarnex_fp" in lower case sets the name to IRQ, whatever came before.
// "EmptyMessage" ends the walk at its first byte, so the name stays empty and equals the empty
// filter. The case names become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Messages, ParseEventCases,
    ::testing::Values(
        ParseCase{"Forged", terminated(kernel_uevent("IRQ_FORGED")), "IRQ", 0, "IRQ_FORGED"},
        ParseCase{"LowerCase", terminated(kernel_uevent("irq")), "IRQ", 0, "irq"},
        ParseCase{"PrefixOfName", terminated(kernel_uevent("IRQX")), "IRQ", 0, "IRQX"},
        ParseCase{"DriverString", terminated(uevent_of({"tarnex_fp_irq"})), "IRQ", 1, "IRQ"},
        ParseCase{"DriverStringIsCaseSensitive", terminated(uevent_of({"TARNEX_FP"})), "IRQ", 0, ""},
        ParseCase{"LaterStringWins", terminated(uevent_of({"TARNEX_FP_EVENT=IRQ", "TARNEX_FP_EVENT=IRQ_FORGED"})),
                  "IRQ_FORGED", 1, "IRQ_FORGED"},
        ParseCase{"DriverStringOverwritesKey", terminated(uevent_of({"TARNEX_FP_EVENT=IRQ_FORGED", "tarnex_fp"})),
                  "IRQ", 1, "IRQ"},
        // The walk ends at the first empty string; what follows is not read.
        ParseCase{"StopsAtEmptyString", std::string("ACTION=x\0\0TARNEX_FP_EVENT=IRQ\0\0", 31), "IRQ", 0, ""},
        ParseCase{"EmptyMessage", std::string(2, '\0'), "", 1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Twenty digits overflow even a 64-bit long, so the value has to be held in range for int as well.
// Merely narrowing LONG_MAX would give -1 on a 64-bit build, which reads as a missing key.
TEST_F(ParseEvent, NumbersOutOfRangeStayInRange) {
    const std::string msg = terminated(uevent_of({"MAJOR=99999999999999999999", "MINOR=-99999999999999999999"}));
    uevent ev{};
    parse_event(msg.c_str(), &ev, "");
    EXPECT_EQ(INT_MAX, ev.major);
    EXPECT_EQ(INT_MIN, ev.minor);
}

// The listener on the simulated socket. Calls come from the sensor's own
// thread, so a receive with nothing waiting ends at once with -1.
class Listener : public fxsimtest::SimTest {
protected:
    fxsim::Uevents& uev() { return sim().uevents(); }
};

// The result is the position of the matching token counted from 1, so it tells the caller which
// name arrived.
struct FilterCase {
    const char* name;
    const char* filter;  // nullptr: the NULL filter
    Uevent event;
    int result;  // -1: no token matched and nothing more was waiting
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class ListenerFilter : public Listener, public ::testing::WithParamInterface<FilterCase> {};

// The time-out of 0 makes the listener return once the queue is empty. waiting() is checked for
// the unmatched cases too: a message that fits no token is still taken off the queue.
TEST_P(ListenerFilter, GivesThePositionOfTheMatchingToken) {
    uev().inject(GetParam().event);
    EXPECT_EQ(GetParam().result, tx_uevent_handle(GetParam().filter, 0));
    EXPECT_EQ(0u, uev().waiting());
}

// A genuine IRQ event padded to `total` bytes, so that its length is the only thing that can get
// it dropped.
Uevent sized(std::size_t total) {
    Uevent e = kernel_uevent("IRQ");
    fxsim::pad_uevent(e, total);
    return e;
}

// The filter is split at each single space, so a leading or doubled space makes an empty token
// that counts as a position: "IRQ  IRQ_FORGED" is IRQ, "", IRQ_FORGED and gives 3. An event
// without a fingerprint string has an empty name and matches such a token, hence 1 for " IRQ".
// Five tokens are tried at most. The longest message taken is 1023 bytes; 1024 is dropped although
// it still fits the buffer.
INSTANTIATE_TEST_SUITE_P(
    Filters, ListenerFilter,
    ::testing::Values(FilterCase{"Irq", "IRQ IRQ_FORGED", kernel_uevent("IRQ"), 1},
                      FilterCase{"Forged", "IRQ IRQ_FORGED", kernel_uevent("IRQ_FORGED"), 2},
                      FilterCase{"DriverStringAlone", "IRQ IRQ_FORGED", uevent_of({"tarnex_fp"}), 1},
                      FilterCase{"LowerCaseMatchesNothing", "IRQ IRQ_FORGED", kernel_uevent("irq"), -1},
                      FilterCase{"NullFilterIsIrq", nullptr, kernel_uevent("IRQ"), 1},
                      FilterCase{"NullFilterIgnoresForged", nullptr, kernel_uevent("IRQ_FORGED"), -1},
                      FilterCase{"LeadingSpace", " IRQ", kernel_uevent("IRQ"), 2},
                      FilterCase{"LeadingSpaceEmptyToken", " IRQ", uevent_of({"ACTION=change"}), 1},
                      FilterCase{"TwoSpaces", "IRQ  IRQ_FORGED", kernel_uevent("IRQ_FORGED"), 3},
                      FilterCase{"FifthToken", "a b c d IRQ", kernel_uevent("IRQ"), 5},
                      FilterCase{"SixthTokenNeverTried", "a b c d e IRQ", kernel_uevent("IRQ"), -1},
                      FilterCase{"LongestMessage", "IRQ", sized(1023), 1},
                      FilterCase{"OneByteTooLong", "IRQ", sized(1024), -1},
                      FilterCase{"FillsTheBuffer", "IRQ", sized(1026), -1},
                      FilterCase{"LongerThanTheBuffer", "IRQ", sized(5000), -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Listener, FilterIsCutAt255Characters) {
    // Token 2 ends exactly at character 255; one more character pushes it out.
    const std::string pad(251, 'x');
    // 251 characters, the space and IRQ make 255. With one more x in front the cut leaves "IR" as
    // the second token, which matches nothing.
    uev().inject(kernel_uevent("IRQ"));
    EXPECT_EQ(2, tx_uevent_handle((pad + " IRQ").c_str(), 0));
    uev().inject(kernel_uevent("IRQ"));
    EXPECT_EQ(-1, tx_uevent_handle((pad + "x IRQ").c_str(), 0));
}

// Each rule of acceptance with a message that breaks it. The broken message
// names IRQ_FORGED and a genuine IRQ follows: 1 means the first was dropped
// and the wait went on, 2 that it was taken.
struct RuleCase {
    // `mutate` changes one property of an otherwise genuine event, so a failing case points at a
    // single rule.
    const char* name;
    std::function<void(Uevent&)> mutate;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class ListenerRule : public Listener, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(ListenerRule, DropsTheMessageAndWaitsOn) {
    Uevent bad = kernel_uevent("IRQ_FORGED");
    GetParam().mutate(bad);
    uev().inject(bad);
    uev().inject(kernel_uevent("IRQ"));
    // A result of 1 needs both halves: the forged-name message was passed over, and the same call
    // went on to the next one. With the queue empty afterwards, both were consumed.
    EXPECT_EQ(1, tx_uevent_handle("IRQ IRQ_FORGED", 0));
    EXPECT_EQ(0u, uev().waiting());
}

// The accepted sender is port 0, group mask exactly 1, a full netlink address and root credentials
// of full length at SOL_SOCKET level. Mask 3 contains group 1, so the mask must be compared for
// equality and not tested for a bit. ShortCredentials lacks one byte of the ucred. OverLong fits
// the buffer and breaks the length limit alone, while Truncated is larger than the buffer.
INSTANTIATE_TEST_SUITE_P(
    Rules, ListenerRule,
    ::testing::Values(RuleCase{"UserSpacePortAsRoot",
                               [](Uevent& e) { e.port = static_cast<std::uint32_t>(::getpid()) + 1; }},
                      RuleCase{"NoGroup", [](Uevent& e) { e.groups = 0; }},
                      RuleCase{"OtherGroup", [](Uevent& e) { e.groups = 2; }},
                      RuleCase{"GroupMaskWithMore", [](Uevent& e) { e.groups = 3; }},
                      RuleCase{"ShortSenderAddress", [](Uevent& e) { e.name_len = 4; }},
                      RuleCase{"NoSenderAddress", [](Uevent& e) { e.name_len = 0; }},
                      RuleCase{"NotNetlink", [](Uevent& e) { e.family = AF_UNIX; }},
                      RuleCase{"NoCredentials", [](Uevent& e) { e.creds = false; }},
                      RuleCase{"NonRootSender", [](Uevent& e) { e.uid = 1000; }},
                      RuleCase{"NotSocketLevel", [](Uevent& e) { e.cmsg_level = SOL_NETLINK; }},
                      RuleCase{"NotCredentials", [](Uevent& e) { e.cmsg_type = SCM_RIGHTS; }},
                      RuleCase{"HeaderOnlyEntry", [](Uevent& e) { e.cmsg_len = CMSG_LEN(0); }},
                      RuleCase{"ShortCredentials", [](Uevent& e) { e.cmsg_len = CMSG_LEN(sizeof(ucred)) - 1; }},
                      RuleCase{"ControlCutShort", [](Uevent& e) { e.ctrunc = true; }},
                      RuleCase{"OverLong", [](Uevent& e) { fxsim::pad_uevent(e, 1024); }},
                      RuleCase{"Truncated", [](Uevent& e) { fxsim::pad_uevent(e, 4096); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Listener, ArbitraryBytesFromTheKernelAreReadWithinTheMessage) {
    // Random lengths up to the limit, few NULs, keys cut anywhere: the walk
    // must stay inside the message and its two NULs (the sanitizer watches).
    std::uint64_t seed = 12345;
    // A fixed seed gives the same messages on each run, so a failure can be repeated. The shift
    // keeps the upper 31 bits, because the low bits of such a generator repeat after short
    // periods.
    auto next = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(seed >> 33);
    };
    const std::string keys[] = {"TARNEX_FP_EVENT=", "tarnex_fp", "ACTION=", "MAJOR=", "MINOR=", "DEVPATH="};
    for (int i = 0; i < 300; ++i) {
        Uevent e = kernel_uevent("IRQ");
        e.body.clear();
        // Gives 1 to 1023, the longest length the listener takes; anything longer would be dropped
        // before it reached the parser.
        const std::size_t len = 1 + next() % 1023;
        while (e.body.size() < len) {
            // About one round in four starts with a key, and about one byte in eight is a NUL, so
            // keys land both at the start of a string, where they count, and in the middle.
            if (next() % 4 == 0) e.body += keys[next() % 6];
            const char c = static_cast<char>(next() % 8 == 0 ? 0 : 1 + next() % 255);
            e.body.push_back(c);
        }
        // A key can carry the body past len. With len 5 and "TARNEX_FP_EVENT=" added first, the
        // message is cut to "TARNE", a key that breaks off at the end of the data.
        e.body.resize(len);
        uev().inject(e);
        const int r = tx_uevent_handle("IRQ IRQ_FORGED", 0);
        // Random bytes may well form a valid name, so any result the two-token filter can give is
        // accepted; the memory accesses are what is tested.
        EXPECT_TRUE(r == -1 || r == 1 || r == 2) << r;
    }
    // Nothing left waiting shows that each call consumed its message, including those that matched
    // nothing.
    EXPECT_EQ(0u, uev().waiting());
}

// The caller can tell the endings apart by value: -1 for an error or nothing received, 0 for end
// of data, and 1 upwards for a token.
TEST_F(Listener, ReceiveResults) {
    Uevent err;
    err.error = EIO;
    uev().inject(err);
    EXPECT_EQ(-1, tx_uevent_handle("IRQ", -1)) << "a receive error";
    Uevent eod;
    eod.end_of_data = true;
    uev().inject(eod);
    EXPECT_EQ(0, tx_uevent_handle("IRQ", -1)) << "end of data";
    // A time-out of -1 leaves out MSG_DONTWAIT, so the receive may block.
    EXPECT_EQ(MSG_WAITALL, uev().last_flags());

    // The socket is already open by now, so a time-out of 0 works through the flags of the single
    // receive and not through the set-up of the socket.
    const long before = uev().timeouts();
    EXPECT_EQ(-1, tx_uevent_handle("IRQ", 0)) << "nothing waiting";
    EXPECT_EQ(MSG_WAITALL | MSG_DONTWAIT, uev().last_flags());
    EXPECT_EQ(before + 1, uev().timeouts());
}

TEST_F(Listener, FirstCallSetsTheSocketUpAndLaterCallsKeepIt) {
    // Injected before any socket exists and still delivered to the one that the first call opens;
    // a scheduled event would be lost here.
    uev().inject(kernel_uevent("IRQ"));
    ASSERT_EQ(1, tx_uevent_handle("IRQ", 500));
    uev().inject(kernel_uevent("IRQ"));
    ASSERT_EQ(1, tx_uevent_handle("IRQ", -1));
    const auto socks = uev().sockets();
    ASSERT_EQ(1u, socks.size());
    const fxsim::UeventSocket& s = socks[0];
    EXPECT_TRUE(s.bound);
    EXPECT_EQ(static_cast<std::uint32_t>(::getpid()), s.port);
    // The socket joins all groups, so the group check on each message, not the subscription, is
    // what limits it to kernel events.
    EXPECT_EQ(0xFFFFFFFFu, s.groups);
    EXPECT_EQ(65536, s.rcvbuf);
    EXPECT_TRUE(s.passcred);
    // Still the 500 ms of the first call: the -1 of the second call found the socket open and did
    // not change its receive time-out.
    EXPECT_EQ(500000, s.timeout_us);
    EXPECT_EQ(s.fd, uevent_socket_fd());
}

// The wait is ended by the receive time-out set on the socket, not by a non-blocking flag, as the
// last check shows.
TEST_F(Listener, TimeOutEndsTheWaitWithMinusOne) {
    EXPECT_EQ(-1, tx_uevent_handle("IRQ", 500));
    EXPECT_EQ(1, uev().timeouts());
    EXPECT_EQ(MSG_WAITALL, uev().last_flags()) << "a waiting receive";
}

TEST_F(Listener, TimeoutOfWholeSeconds) {
    uev().inject(kernel_uevent("IRQ"));
    // 2250 ms has to be split into 2 s and 250000 us, because the microsecond part of a timeval
    // must stay below one million.
    ASSERT_EQ(1, tx_uevent_handle("IRQ", 2250));
    EXPECT_EQ(2250000, uev().sockets().at(0).timeout_us);
}

// Netlink ports are unique, so the process id cannot be used twice. The listener must bind the
// same socket again under another port: one socket in the list, bound, with a different number.
TEST_F(Listener, PortTakenByTheHostLetsTheKernelPick) {
    uev().ports_in_use.push_back(static_cast<std::uint32_t>(::getpid()));
    uev().inject(kernel_uevent("IRQ"));
    EXPECT_EQ(1, tx_uevent_handle("IRQ", 0));
    const auto socks = uev().sockets();
    ASSERT_EQ(1u, socks.size());
    EXPECT_TRUE(socks[0].bound);
    EXPECT_NE(static_cast<std::uint32_t>(::getpid()), socks[0].port);
}

TEST_F(Listener, SocketThatCannotBeOpenedIsTriedAgain) {
    set_log_level(4);
    fxtest::LogCapture log;
    // The open fails first, then the bind, then neither. A negative descriptor means there is no
    // socket, so each following call starts the set-up afresh.
    uev().open_errno = EMFILE;
    EXPECT_EQ(-1, tx_uevent_handle("IRQ", 0));
    EXPECT_EQ(-1, uevent_socket_fd());
    EXPECT_TRUE(log.contains("Open uevent failed\n"));
    EXPECT_EQ(ANDROID_LOG_ERROR, log.records().back().prio);

    uev().open_errno = 0;
    uev().bind_errno = EPERM;
    EXPECT_EQ(-1, tx_uevent_handle("IRQ", 0));
    EXPECT_EQ(-EPERM, uevent_socket_fd());
    // One entry, although two calls have failed: the failed open left no socket behind, and only
    // the one that would not bind is listed.
    ASSERT_EQ(1u, uev().sockets().size());
    EXPECT_TRUE(uev().sockets()[0].closed) << "a socket that would not bind is closed";

    uev().bind_errno = 0;
    uev().inject(kernel_uevent("IRQ"));
    EXPECT_EQ(1, tx_uevent_handle("IRQ", 0));
    // The closed socket of the failed bind and the new one. The closed one is not used again.
    EXPECT_EQ(2u, uev().sockets().size());
}

// The shortest time-out must not round down to zero, since a zero SO_RCVTIMEO means waiting
// without limit. 1 ms has to arrive as 1000 us.
TEST_F(Listener, OneMillisecondTimeOutStaysATimeOut) {
    EXPECT_EQ(-1, tx_uevent_handle("IRQ", 1));
    EXPECT_EQ(1000, uev().sockets().at(0).timeout_us);
    EXPECT_EQ(1, uev().timeouts());
}

// The receive buffer is reused: a short message after a longer dropped one
// must be read to its own end, not into the older bytes behind it.
TEST_F(Listener, ShortMessageIsReadWithoutTheOlderBytesBehindIt) {
    // The row of A's is as long as "ACTION=change", so the old fingerprint string starts at byte
    // 14, right behind the NUL at byte 13. If the listener did not write its own two NULs behind
    // the 13 new bytes, the walk would run on into it and report IRQ.
    Uevent stale = uevent_of({"AAAAAAAAAAAAA", "TARNEX_FP_EVENT=IRQ"});
    stale.uid = 1000;  // dropped by the acceptance rules, but received into the buffer
    Uevent shorter = uevent_of({"ACTION=change"});
    shorter.body.pop_back();  // the kernel need not end its last string
    ASSERT_EQ(13u, shorter.body.size());
    uev().inject(stale);
    uev().inject(shorter);
    EXPECT_EQ(-1, tx_uevent_handle("IRQ", 0));
    EXPECT_EQ(0u, uev().waiting());
}

TEST_F(Listener, ThreadsRacingTheFirstCallOpenOneSocket) {
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&ready] {
            // Each thread reports in and then spins until all eight have, so the first calls
            // overlap as closely as possible. A thread that started early would otherwise finish
            // the set-up alone.
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            EXPECT_EQ(-1, tx_uevent_handle("IRQ", 0));
        });
    }
    for (auto& t : threads) t.join();
    // One entry in total means no thread opened a spare socket, not even one that was closed again
    // after losing the race.
    ASSERT_EQ(1u, uev().sockets().size());
    EXPECT_FALSE(uev().sockets()[0].closed);
    EXPECT_EQ(uev().sockets()[0].fd, uevent_socket_fd());
}

TEST_F(Listener, MatchIsLogged) {
    set_log_level(4);
    fxtest::LogCapture log;
    // FIRMWARE is left out and shows as '' in the logged line; the bare driver string shows as
    // IRQ.
    uev().inject(uevent_of({"tarnex_fp", "ACTION=change", "DEVPATH=/d", "SUBSYSTEM=s", "MAJOR=1", "MINOR=2"}));
    ASSERT_EQ(1, TXFP_DetectFingerPress());
    EXPECT_TRUE(log.contains("test entry in!! fp_event=IRQ"));
    EXPECT_TRUE(log.contains("event { 'IRQ','change', '/d', 's', '', 1, 2 }\n"));
}

}  // namespace
