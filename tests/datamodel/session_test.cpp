/*
 * Checks how a session stores integer settings and foreign data, and when it lets go of them.
 * Settings live in a property list that is itself a context of the session, and a null session
 * addresses process-wide defaults that lookups fall back to. Contexts are keyed by number and may
 * carry a free function, which runs on replacement, on removal or with the last reference. The
 * fixture gives each test a new session and an empty log of freed data.
 */
#include <string>
#include <vector>

#include "fx_alloc.h"
#include "fxtest.h"
#include "qv_session.h"

namespace {

// Lists the strings handed to record_free, in call order. Data registered with that function must
// therefore be a null-terminated string.
std::vector<std::string> g_freed;
void record_free(void* data) { g_freed.push_back(static_cast<const char*>(data)); }

struct Session : ::testing::Test {
    qv_session_t* s = nullptr;
    void SetUp() override {
        g_freed.clear();
        s = qv_session_create();
        ASSERT_NE(nullptr, s);
    }
    void TearDown() override {
        // Disarms a failure that a test left pending when an assertion ended it early.
        fx_alloc_fail_at(0);
        // s may be null here, because a test that drops the last reference itself clears the
        // pointer.
        qv_session_delete(s);
        // Process defaults outlive the session, so a value left here would answer lookups in the
        // next test.
        qv_session_clear_properties(nullptr);
    }
    // Fetches the session's own property list through the ordinary context lookup. The list is
    // made by the first setting stored, not with the session.
    const qv_session_property_list_t* own() const {
        return static_cast<const qv_session_property_list_t*>(qv_session_get_context(s, QV_SESSION_CONTEXT_PROPERTIES));
    }
};

TEST_F(Session, SettingsFallBackToProcessDefaultsThenToTheArgument) {
    EXPECT_EQ(7, qv_session_get_int(nullptr, "qv.k", 7));
    EXPECT_EQ(7, qv_session_get_int(s, "qv.k", 7));
    ASSERT_EQ(QV_RC_OK, qv_session_set_int(nullptr, "qv.k", 3));
    EXPECT_EQ(3, qv_session_get_int(nullptr, "qv.k", 7));
    EXPECT_EQ(3, qv_session_get_int(s, "qv.k", 7));

    ASSERT_EQ(QV_RC_OK, qv_session_set_int(s, "qv.k", -5));
    EXPECT_EQ(-5, qv_session_get_int(s, "qv.k", 7));
    EXPECT_EQ(3, qv_session_get_int(nullptr, "qv.k", 7));
    // Removing the session's -5 uncovers the process default 3, not the argument 7.
    qv_session_clear_property(s, "qv.k");
    EXPECT_EQ(3, qv_session_get_int(s, "qv.k", 7));
    EXPECT_NE(nullptr, own());  // an emptied list stays in place

    qv_session_clear_properties(nullptr);
    EXPECT_EQ(7, qv_session_get_int(nullptr, "qv.k", 7));
    EXPECT_EQ(7, qv_session_get_int(s, "qv.k", 7));
}

TEST_F(Session, KeysAreExactAndSetTwiceKeepsOneNode) {
    ASSERT_EQ(QV_RC_OK, qv_session_set_int(s, "qv.algorithm.360", 0));
    ASSERT_EQ(QV_RC_OK, qv_session_set_int(s, "qv.algorithm.360", 4));
    EXPECT_EQ(1u, own()->count);
    EXPECT_EQ(4, qv_session_get_int(s, "qv.algorithm.360", 9));
    // A prefix, a longer key, another letter case and the empty string must each miss and return
    // the fallback 9.
    const char* near_misses[] = {"qv.algorithm", "qv.algorithm.3600", "QV.algorithm.360", ""};
    for (const char* k : near_misses) EXPECT_EQ(9, qv_session_get_int(s, k, 9)) << k;
    // The stored key is a copy, not the caller's buffer.
    std::string key = "qv.temp";
    ASSERT_EQ(QV_RC_OK, qv_session_set_int(s, key.c_str(), 11));
    key[0] = 'x';
    EXPECT_EQ(11, qv_session_get_int(s, "qv.temp", 0));
    // Newest first.
    EXPECT_STREQ("qv.temp", own()->first->name);
    EXPECT_STREQ("qv.algorithm.360", own()->last->name);
}

TEST_F(Session, NamedAccessorsAndTheirDefaults) {
    struct {
        qv_rc_t (*set)(qv_session_t*, int);
        int (*get)(const qv_session_t*);
        const char* key;
        int dflt;
    } rows[] = {
        {qv_session_set_sensor_type_, qv_session_get_sensor_type, "qv.algorithm.sensor_type", 0},
        {qv_session_set_sensor_size_, qv_session_get_sensor_size, "qv.algorithm.sensor_size", 0},
        {qv_session_set_360_state_, qv_session_get_360_state, "qv.algorithm.360", 1},
        {qv_session_set_slice_rows_, qv_session_get_slice_rows, "slice_rows", 96},
    };
    for (auto r : rows) {
        EXPECT_EQ(r.dflt, r.get(s)) << r.key;
        EXPECT_EQ(r.dflt, r.get(nullptr)) << r.key;
        ASSERT_EQ(QV_RC_OK, r.set(s, 42));
        EXPECT_EQ(42, qv_session_get_int(s, r.key, -1)) << r.key;
        EXPECT_EQ(42, r.get(s)) << r.key;
        // The value 42 went into the session, so a lookup without one still gives the built-in
        // default.
        EXPECT_EQ(r.dflt, r.get(nullptr)) << r.key;
    }
}

TEST_F(Session, ContextsReplaceRemoveAndDieWithTheSession) {
    char first[] = "first", second[] = "second", enrol[] = "enrolment", other[] = "other";
    qv_session_set_context(s, first, 11, record_free);
    // Reusing id 11 releases the old data with the free function registered beside it, and the
    // count stays at 1.
    qv_session_set_context(s, second, 11, record_free);
    EXPECT_EQ(std::vector<std::string>{"first"}, g_freed);
    EXPECT_EQ(second, qv_session_get_algorithm(s));
    EXPECT_EQ(1u, s->count);

    qv_session_set_context(s, enrol, 9, nullptr);
    qv_session_set_context(s, other, 3, record_free);
    ASSERT_EQ(QV_RC_OK, qv_session_set_int(s, "qv.k", 1));
    qv_session_remove_context(s, 3);
    // Nothing is stored under 77, so this call must leave the log unchanged.
    qv_session_remove_context(s, 77);
    EXPECT_EQ((std::vector<std::string>{"first", "other"}), g_freed);
    EXPECT_EQ(nullptr, qv_session_get_context(s, 3));

    qv_session_t* extra = qv_session_retain(s);
    EXPECT_EQ(s, extra);
    qv_session_delete(extra);
    EXPECT_EQ(2u, g_freed.size());  // still alive
    // Last reference: the property list (context 8) goes through its own
    // destructor, the enrolment (no free function) is left alone.
    qv_session_delete(s);
    s = nullptr;
    EXPECT_EQ((std::vector<std::string>{"first", "other", "second"}), g_freed);
    EXPECT_STREQ("enrolment", enrol);
}

TEST_F(Session, ReRegisteringTheSameDataDoesNotFreeIt) {
    char* data = static_cast<char*>(fx_malloc(8));
    // Were the old data freed on replacement here, the session would be left holding a dangling
    // pointer.
    qv_session_set_context(s, data, 11, fx_free);
    qv_session_set_context(s, data, 11, fx_free);
    EXPECT_EQ(data, qv_session_get_algorithm(s));
    EXPECT_EQ(1u, s->count);  // freed once, with the session (asan checks)
}

TEST_F(Session, NullSessionAndNullNames) {
    EXPECT_EQ(nullptr, qv_session_retain(nullptr));
    qv_session_delete(nullptr);
    char d[] = "d";
    qv_session_set_context(nullptr, d, 11, record_free);
    qv_session_remove_context(nullptr, 11);
    EXPECT_EQ(nullptr, qv_session_get_context(nullptr, 11));
    EXPECT_TRUE(g_freed.empty());
    EXPECT_EQ(QV_RC_INVALID_PARAMETER, qv_session_set_int(s, nullptr, 1));
    EXPECT_EQ(5, qv_session_get_int(s, nullptr, 5));
    qv_session_clear_property(s, nullptr);
    qv_session_clear_property(nullptr, "absent");
}

TEST_F(Session, EveryFailedAllocationStoresNothingAndLeaksNothing) {
    fx_alloc_fail_at(1);
    EXPECT_EQ(nullptr, qv_session_create());
    // Session setting: list, context entry, node, name. Process default: list, node, name.
    for (qv_session_t* target : {s, static_cast<qv_session_t*>(nullptr)}) {
        // The session goes first. The null round ends with a process default of 1, which would
        // otherwise answer the session's lookups where -1 is expected.
        const long steps = target ? 4 : 3;
        for (long n = 1; n <= steps; ++n) {
            fx_alloc_fail_at(n);
            EXPECT_EQ(QV_RC_MEMORY_ALLOCATION_FAILED, qv_session_set_int(target, "qv.k", 1)) << n;
            fx_alloc_fail_at(0);
            EXPECT_EQ(-1, qv_session_get_int(target, "qv.k", -1)) << n;
            // Drops the list as well as its entries, so the next round allocates from the start
            // and n keeps its meaning.
            qv_session_clear_properties(target);
        }
        // Arms the allocation after the last expected one. Success then shows that a set needs no
        // more than that many steps.
        fx_alloc_fail_at(steps + 1);
        EXPECT_EQ(QV_RC_OK, qv_session_set_int(target, "qv.k", 1));
        fx_alloc_fail_at(0);
        EXPECT_EQ(1, qv_session_get_int(target, "qv.k", -1));
    }
    // The context entry of a replacement cannot be made: the id is gone.
    char d1[] = "one", d2[] = "two";
    qv_session_set_context(s, d1, 5, record_free);
    // The old entry is released before the new one is allocated, so this failure loses "one"
    // without storing "two".
    fx_alloc_fail_at(1);
    qv_session_set_context(s, d2, 5, nullptr);
    EXPECT_EQ(nullptr, qv_session_get_context(s, 5));
    EXPECT_EQ(std::vector<std::string>{"one"}, g_freed);
}

}  // namespace
