// The multitemplate manager: its settings record, placement metadata,
// queries, encoding, rebuilding, conversion, and the strategy functions.
#include "alloc_fail.h"
#include "fxtest.h"
#include "qv_fusion.h"
#include "qv_mtm_int.h"
#include "qv_multitemplate_manager.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {

// The settings record lies in the container's metadata under this tag with id 1. Placement records
// use id 1 too, but under the tag of their instance, so the two kinds do not collide as long as no
// instance has this tag.
constexpr uint32_t kContainer = QV_MULTITEMPLATE_CONTAINER_TAG;

Bytes bytes_of(const qv_template_t* t) {
    // A null template becomes an empty vector, so a failed encoding shows up as a mismatch instead
    // of a crash.
    if (!t) return {};
    const uint8_t* d = qv_template_get_data(t);
    return Bytes(d, d + qv_template_get_data_size(t));
}

Bytes encode(qv_multitemplate_manager_t* m, int lock = 0) {
    qv_template_t* t = qv_multitemplate_manager_encode(m, lock);
    EXPECT_NE(nullptr, t);
    Bytes b = bytes_of(t);
    qv_template_delete(t);
    return b;
}

// Returns null when the bytes are refused, and several tests count on that. Otherwise the caller
// owns the manager. The wrapping template is deleted at once, so the manager must not depend on
// it.
qv_multitemplate_manager_t* rebuild(const Bytes& b) {
    qv_template_t* t = qv_template_create(QV_TEMPLATE_QV_MULTIPLE, b.data(), uint32_t(b.size()));
    qv_multitemplate_manager_t* m = qv_multitemplate_manager_create_with_template(t);
    qv_template_delete(t);
    return m;
}

// Puts any bytes into the settings slot of a container without instances. This way tests can feed
// records that a manager itself would not write, such as short ones or ones with another version
// byte.
Bytes container_with_record(const Bytes& record) {
    qv_multitemplate_t* mt = qv_multitemplate_create();
    EXPECT_EQ(QV_RC_OK, qv_multitemplate_add_metadata(mt, kContainer, 1, record.data(), uint16_t(record.size())));
    qv_template_t* t = nullptr;
    EXPECT_EQ(QV_RC_OK, qv_multitemplate_encode(mt, &t));
    Bytes b = bytes_of(t);
    qv_template_delete(t);
    qv_multitemplate_delete(mt);
    return b;
}

// Copies the record, because the pointer leads into the container and goes stale when that is
// changed or deleted. A container without a record gives an empty vector.
Bytes settings_of(qv_multitemplate_manager_t* m) {
    uint16_t size = 0;
    const uint8_t* p = qv_multitemplate_get_metadata(m->multitemplate, kContainer, 1, &size);
    return p ? Bytes(p, p + size) : Bytes{};
}

qv_template_t* make_template(qv_template_type_t type, uint32_t seed, uint32_t size) {
    Bytes b(size);
    for (uint32_t i = 0; i < size; ++i) b[i] = uint8_t(seed * 31 + i * 7);
    return qv_template_create(type, b.data(), size);
}

// Adds a template; placement < 0 adds no metadata at all.
uint32_t add(qv_multitemplate_manager_t* m, qv_template_t* t, int flags, int16_t dx = 0, int16_t dy = 0, uint8_t r = 0,
             uint8_t island = 0) {
    uint32_t tag = 0;
    EXPECT_EQ(QV_RC_OK, qv_multitemplate_add_instance_no_tag(m->multitemplate, t, &tag));
    if (flags >= 0) {
        qv_alignment_t* a = qv_alignment_create(dx, dy, r);
        EXPECT_EQ(QV_RC_OK, qv::mtm::add_metadata(m->multitemplate, tag, uint8_t(flags), a, island));
        qv_alignment_delete(a);
    }
    return tag;
}

// A manager of n subtemplates over every kind of placement, with settings
// other than the defaults.
qv_multitemplate_manager_t* many(uint32_t n) {
    qv_multitemplate_manager_t* m = qv_multitemplate_manager_create(60);
    // Four different bytes, so a swapped byte order in the settings record would change the value
    // read back.
    qv_multitemplate_manager_set_max_template_size(m, 0x01020304);
    // A maximum of 0 is stored as 255, as the priority test shows with its encoded bytes.
    const qv_mtm_priority_t classes[] = {{QV_TEMPLATE_QV_EHM, 7}, {QV_TEMPLATE_ISO, 0}};
    EXPECT_EQ(QV_RC_OK, qv_multitemplate_manager_set_template_priority(m, classes, 2));
    m->allows_further_updates = 0;
    m->carried_flag = 0;
    for (uint32_t i = 0; i < n; ++i) {
        qv_template_t* t = make_template(i % 3 ? QV_TEMPLATE_QV_EHM : QV_TEMPLATE_ISO, i, 5 + i % 17);
        // The flags cycle through none, unenrolled, locked and both, so even indexes are enrolled
        // and odd ones are not. The coordinates wrap in unsigned arithmetic and come out negative
        // after the cast: i = 0 gives dx = -500, and i = 69 gives dx = 2053 and dy = -459. The
        // rotation wraps at 256, so i = 69 gives 621 - 512 = 109.
        add(m, t, int(i % 4), int16_t(i * 37 - 500), int16_t(300 - i * 11), uint8_t(i * 9), uint8_t(i % 5));
        qv_template_delete(t);
    }
    return m;
}

// A snapshot of what a manager answers, so two managers can be compared with a single ==. The
// subtemplates come from the query interface and thus cover just the enrolled ones; unenrolled
// ones show up as a count.
struct Queries {
    uint8_t max, updates, enrolled, unenrolled;
    uint32_t fill, size, incremental, nbr_classes;
    Bytes classes;
    std::vector<std::array<int, 5>> templates;  // dx, dy, rotation, island, size
    bool operator==(const Queries&) const = default;
};

Queries queries(qv_multitemplate_manager_t* m) {
    Queries q{qv_multitemplate_manager_get_max_nbr_of_templates(m),
              qv_multitemplate_manager_allows_further_updates(m),
              qv_multitemplate_manager_get_nbr_of_templates(m),
              qv_multitemplate_manager_get_nbr_of_unenrolled_templates(m),
              qv_multitemplate_manager_get_fill_grade(m),
              m->max_template_size,
              m->incremental_mode,
              m->nbr_of_priorities,
              {},
              {}};
    // Takes all slots, not just the nbr_of_priorities in use, so leftovers in unused slots would
    // also show as a difference.
    for (auto& p : m->priorities) {
        q.classes.push_back(uint8_t(p.template_type));
        q.classes.push_back(p.max_count);
    }
    // The index counts enrolled instances and the first null ends the walk. The alignment can be
    // read without a check because an instance without placement reports the identity. Both the
    // template and the alignment belong to the caller and are deleted here.
    for (uint8_t i = 0;; ++i) {
        qv_alignment_t* a = nullptr;
        uint8_t island = 0;
        qv_template_t* t = qv_multitemplate_manager_get_template(m, i, &a, &island);
        if (!t) break;
        q.templates.push_back({a->dx, a->dy, a->rotation, island, int(qv_template_get_data_size(t))});
        qv_alignment_delete(a);
        qv_template_delete(t);
    }
    return q;
}

}  // namespace

TEST(MultitemplateManager, FreshManagerEncodesOnlyItsSettingsRecord) {
    qv_multitemplate_manager_t* m = qv_multitemplate_manager_create(20);
    // Byte 0 is the capacity, byte 2 holds two flags, bytes 3 to 6 the size limit, byte 9 the
    // version and byte 10 the number of classes. Five pairs of type and maximum follow, of which
    // one is in use: type 0 with 255. That makes 11 + 10 = 21 bytes, the length given at the end
    // of the head.
    const Bytes record = {20, 12, 3, 0, 0, 0, 0, 0, 0, 2, 1, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes head = {'Q', 'V', 'M', 'T', 0, 3, 255, 1, 1, 0, 21};
    Bytes want = head;
    want.insert(want.end(), record.begin(), record.end());
    EXPECT_EQ(want, encode(m));
    // Locked: further updates forbidden in the record only.
    want[head.size() + 2] = 1;
    EXPECT_EQ(want, encode(m, 1));
    EXPECT_EQ(1, qv_multitemplate_manager_allows_further_updates(m));
    EXPECT_EQ(0u, m->incremental_mode);
    // The random pick starts from this fixed state, which is why two new managers given the same
    // calls drop the same templates.
    EXPECT_EQ(1u, m->random_state);
    qv_multitemplate_manager_delete(m);
}

TEST(MultitemplateManager, SettingsRecordReadByItsLength) {
    // Bytes 3 to 6 are the size limit with the high byte first: 3 * 256 + 232 = 1000. Flag byte 2
    // allows updates without the carried flag. Three classes follow the count: type 67 with 4,
    // type 1 with 0 and type 0 with 255.
    const Bytes full = {9, 12, 2, 0, 0, 3, 232, 0, 0, 2, 3, 67, 4, 1, 0, 0, 255, 0, 0, 0, 0};
    // The fields after rebuilt default to zero, so rows for refused records need to give no more
    // than a name and bytes.
    struct Case {
        const char* name;
        Bytes record;
        bool rebuilt;
        uint8_t max = 0, updates = 0, carried = 0;
        uint32_t size = 0;
        uint8_t classes = 0;
    };
    // Cuts the full record to n bytes or pads it with zeros up to n, then overwrites single bytes.
    // With n = 30 nine zero bytes are added; an edit {9, 1} sets the version byte to 1. The edited
    // index must lie below n.
    auto with = [&](size_t n, std::initializer_list<std::pair<int, uint8_t>> edits) {
        Bytes r(full.begin(), full.begin() + long(std::min(n, full.size())));
        r.resize(n, 0);
        for (auto [i, v] : edits) r[size_t(i)] = v;
        return r;
    };
    // Two lengths matter. From 7 bytes on the settings up to the size limit are complete; from 21
    // on the version and the classes count too. A 20-byte record contains bytes 9 and 10 but they
    // are not looked at, so a foreign version there does no harm. The class count may not exceed
    // 5, the number of pairs that fit in the record.
    const Case cases[] = {
        {"6 bytes: ignored", with(6, {}), true, 0, 0, 0, 0, 1},
        {"7 bytes: the first four settings", with(7, {}), true, 9, 1, 0, 1000, 1},
        {"20 bytes: still only those", with(20, {}), true, 9, 1, 0, 1000, 1},
        {"21 bytes: everything", with(21, {}), true, 9, 1, 0, 1000, 3},
        {"longer than 21", with(30, {}), true, 9, 1, 0, 1000, 3},
        {"carried flag", with(21, {{2, 1}}), true, 9, 0, 1, 1000, 3},
        {"version 1", with(21, {{9, 1}}), false},
        {"version 0", with(21, {{9, 0}}), false},
        {"version 1 in a short record is not read", with(20, {{9, 1}}), true, 9, 1, 0, 1000, 1},
        {"five classes", with(21, {{10, 5}}), true, 9, 1, 0, 1000, 5},
        {"six classes", with(21, {{10, 6}}), false},
        {"255 classes", with(21, {{10, 255}}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qv_multitemplate_manager_t* m = rebuild(container_with_record(c.record));
        ASSERT_EQ(c.rebuilt, m != nullptr);
        if (!m) continue;
        EXPECT_EQ(c.max, qv_multitemplate_manager_get_max_nbr_of_templates(m));
        EXPECT_EQ(c.updates, qv_multitemplate_manager_allows_further_updates(m));
        EXPECT_EQ(c.carried, m->carried_flag);
        EXPECT_EQ(c.size, m->max_template_size);
        EXPECT_EQ(c.classes, m->nbr_of_priorities);
        // One class means that the record supplied none, and the manager falls back to a single
        // class that admits up to 255.
        if (c.classes == 1) {
            EXPECT_EQ(255, m->priorities[0].max_count);
        }
        if (c.classes == 3) {
            EXPECT_EQ(67u, m->priorities[0].template_type);
            EXPECT_EQ(4, m->priorities[0].max_count);
        }
        qv_multitemplate_manager_delete(m);
    }
}

TEST(MultitemplateManager, PriorityClassesGetTheCatchAllAppended) {
    // The classes are the last ten bytes of the record that follows the 11-byte head.
    auto classes_of = [](const Bytes& b) { return Bytes(b.begin() + 22, b.begin() + 32); };
    qv_multitemplate_manager_t* m = qv_multitemplate_manager_create(10);
    const qv_mtm_priority_t five[] = {{QV_TEMPLATE_QV_EHM, 3}, {QV_TEMPLATE_ISO, 0}, {72, 1}, {79, 2}, {66, 9}};
    // Just four of the five classes are passed, because the fifth slot goes to the catch-all {0,
    // 255}. The ISO class was given a maximum of 0 and comes out as 255.
    EXPECT_EQ(QV_RC_OK, qv_multitemplate_manager_set_template_priority(m, five, 4));
    EXPECT_EQ(5, m->nbr_of_priorities);
    const Bytes want = {67, 3, 1, 255, 72, 1, 79, 2, 0, 255};
    EXPECT_EQ(want, classes_of(encode(m)));
    // Five classes of the caller's own would leave no slot for the catch-all, so the call is
    // refused. The checks after it show that the earlier classes are still in place, in memory and
    // in the encoding.
    EXPECT_EQ(QV_RC_INVALID_PARAMETER, qv_multitemplate_manager_set_template_priority(m, five, 5));
    EXPECT_EQ(5, m->nbr_of_priorities);
    EXPECT_EQ(want, classes_of(encode(m)));
    // What was stored comes back in a rebuilt manager.
    qv_multitemplate_manager_t* again = rebuild(encode(m));
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(queries(m), queries(again));
    qv_multitemplate_manager_delete(again);
    qv_multitemplate_manager_delete(m);
}

TEST(MultitemplateManager, CountsAndFillGradeSkipUnenrolledInstances) {
    qv_multitemplate_manager_t* m = qv_multitemplate_manager_create(20);
    std::vector<qv_template_t*> ts;
    for (int i = 0; i < 7; ++i) ts.push_back(make_template(QV_TEMPLATE_ISO, i, 4));
    // Enrolled, unenrolled, no placement (enrolled), locked, unenrolled+locked, enrolled, enrolled.
    const int flags[] = {0, 1, -1, 2, 3, 0, 0};
    for (int i = 0; i < 7; ++i) add(m, ts[i], flags[i], int16_t(i), int16_t(-i), uint8_t(i * 10), uint8_t(i));
    EXPECT_EQ(5, qv_multitemplate_manager_get_nbr_of_templates(m));
    EXPECT_EQ(2, qv_multitemplate_manager_get_nbr_of_unenrolled_templates(m));
    // With several flags in the mask an instance counts if it has any of them: values 1, 2 and 3
    // match, which gives 3. If all were required, just the value 3 would match.
    EXPECT_EQ(3, qv_mtm_get_nbr_of_templates_flag(m->multitemplate, QV_MTM_FLAG_UNENROLLED | QV_MTM_FLAG_LOCKED));
    // Five enrolled of 20 possible is 25 percent; counting all seven instances would give 35.
    EXPECT_EQ(25u, qv_multitemplate_manager_get_fill_grade(m));

    // Maps the index among the enrolled instances to the index in ts. For example, query index 1
    // must skip the unenrolled ts[1] and return ts[2].
    const int enrolled[] = {0, 2, 3, 5, 6};
    for (uint8_t i = 0; i < 5; ++i) {
        qv_alignment_t* a = nullptr;
        uint8_t island = 0;
        qv_template_t* t = qv_multitemplate_manager_get_template(m, i, &a, &island);
        const int k = enrolled[i];
        EXPECT_EQ(ts[k], t);
        ASSERT_NE(nullptr, a);
        // The instance without placement sits at the identity in no island.
        EXPECT_EQ(k == 2 ? 0 : k, a->dx);
        EXPECT_EQ(k == 2 ? 0 : -k, a->dy);
        EXPECT_EQ(k == 2 ? 255 : k, island);
        qv_alignment_delete(a);
        qv_template_delete(t);
        // Looks up the same instance by its object instead of its index, so the two ways in must
        // agree on the placement.
        qv_alignment_t* b = qv_multitemplate_manager_get_subtemplate_alignment(m, ts[k], &island);
        EXPECT_EQ(k == 2 ? 0 : k * 10, b->rotation);
        qv_alignment_delete(b);
    }
    // One past the last enrolled instance, although the container holds seven. Both output
    // pointers may be null.
    EXPECT_EQ(nullptr, qv_multitemplate_manager_get_template(m, 5, nullptr, nullptr));
    // Exactly this object: an equal copy is not held.
    qv_template_t* twin = qv_template_copy(ts[0]);
    EXPECT_EQ(nullptr, qv_multitemplate_manager_get_subtemplate_alignment(m, twin, nullptr));
    qv_template_delete(twin);
    for (auto* t : ts) qv_template_delete(t);

    // With a capacity of 0 the percentage has no divisor, and the grade is defined as 0.
    qv_multitemplate_manager_t* empty = qv_multitemplate_manager_create(0);
    EXPECT_EQ(0u, qv_multitemplate_manager_get_fill_grade(empty));
    qv_multitemplate_manager_delete(empty);
    qv_multitemplate_manager_delete(m);
}

TEST(MultitemplateManager, WorkEntriesFromStoredInstances) {
    qv_multitemplate_manager_t* m = qv_multitemplate_manager_create(8);
    qv_template_t* t = make_template(QV_TEMPLATE_ISO, 1, 4);
    // The same template object is added three times, so the work entries can be told apart by
    // their position and placement, not by their template.
    add(m, t, 0, -3, 7, 200, 4);  // enrolled
    qv_template_t* other = qv_template_copy(t);
    add(m, other, 1, 5, 5, 5, 1);  // unenrolled
    qv_template_delete(other);
    add(m, t, -1);             // no placement
    add(m, t, 2, 1, 2, 3, 0);  // enrolled, locked
    // Origin 1 goes with enrolled instances and 2 with unenrolled ones. An unenrolled instance
    // loses its stored placement here: the second one was added at (5, 5) in island 1, yet its
    // entry has no alignment and island 255. An instance without metadata gets the identity but no
    // island.
    struct Want {
        uint8_t origin;
        uint32_t locked;
        bool stored;
        int16_t dx, dy;
        uint8_t island;
    };
    const Want want[] = {
        {1, 0, true, -3, 7, 4}, {2, 0, false, 0, 0, 255}, {1, 0, true, 0, 0, 255}, {1, 1, true, 1, 2, 0}};
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        qv_mtm_template_t* e = qv::mtm::extract_template(m->multitemplate, i);
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(want[i].origin, e->origin);
        EXPECT_EQ(want[i].locked, e->locked);
        EXPECT_EQ(want[i].stored, e->stored_alignment != nullptr);
        if (e->stored_alignment) {
            EXPECT_EQ(want[i].dx, e->stored_alignment->dx);
            EXPECT_EQ(want[i].dy, e->stored_alignment->dy);
        }
        EXPECT_EQ(want[i].island, e->stored_island);
        // The stored_ fields keep the old placement, while island and alignment are the working
        // result of a new enrolment. They have to start empty, or an old index could be mistaken
        // for a new one.
        EXPECT_EQ(255, e->island);
        EXPECT_EQ(nullptr, e->alignment);
        EXPECT_NE(kContainer, e->tag);
        qv_mtm_template_delete(e);
    }
    EXPECT_EQ(nullptr, qv::mtm::extract_template(m->multitemplate, 4));
    qv_template_delete(t);
    qv_multitemplate_manager_delete(m);
}

TEST(MultitemplateManager, RebuiltManagerHasTheSameState) {
    // Seventy instances are more than the capacity of 60, and the rebuild must still keep them
    // all: capacity applies when enrolling, not when reading. Of the 70, 35 have an even index and
    // are enrolled.
    qv_multitemplate_manager_t* m = many(70);
    const Bytes first = encode(m);
    qv_multitemplate_manager_t* again = rebuild(first);
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(first, encode(again));
    // Incremental mode is not stored: instances with island indexes turn it off.
    Queries a = queries(m), b = queries(again);
    EXPECT_EQ(0u, b.incremental);
    b.incremental = a.incremental;
    EXPECT_EQ(a, b);
    EXPECT_EQ(35, a.enrolled);
    EXPECT_EQ(35, a.unenrolled);
    // The comparison goes by content, as the rebuilt manager has template objects of its own.
    EXPECT_EQ(1, qv_multitemplate_manager_is_copy(m, again));
    // Encoding with lock writes a record that the comparison does not use.
    encode(again, 1);
    EXPECT_EQ(1, qv_multitemplate_manager_is_copy(m, again));
    qv_multitemplate_manager_t* copy = qv_multitemplate_manager_copy(m);
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(first, encode(copy));
    // The copy has its own container, so the template added to it next leaves m as it was.
    EXPECT_NE(m->multitemplate, copy->multitemplate);
    // One more subtemplate: no longer a copy.
    qv_template_t* extra = make_template(QV_TEMPLATE_ISO, 99, 3);
    add(copy, extra, 0);
    qv_template_delete(extra);
    EXPECT_EQ(0, qv_multitemplate_manager_is_copy(m, copy));
    qv_multitemplate_manager_delete(copy);
    qv_multitemplate_manager_delete(again);
    qv_multitemplate_manager_delete(m);
}

TEST(MultitemplateManager, IncrementalModeFollowsIslandMetadata) {
    qv_multitemplate_manager_t* m = qv_multitemplate_manager_create(8);
    qv_multitemplate_manager_t* empty = rebuild(encode(m));
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0u, empty->incremental_mode);
    qv_multitemplate_manager_delete(empty);
    qv_template_t* t = make_template(QV_TEMPLATE_ISO, 1, 4);
    // An instance without placement could only have come from plain appending, so the rebuilt
    // manager takes up incremental mode again. The empty container above gives no such sign and
    // leaves it off.
    add(m, t, -1);
    qv_multitemplate_manager_t* appended = rebuild(encode(m));
    EXPECT_EQ(1u, appended->incremental_mode);
    qv_multitemplate_manager_delete(appended);
    qv_multitemplate_manager_set_incremental_mode(m);
    EXPECT_EQ(1u, m->incremental_mode);
    qv_multitemplate_manager_t* placed = qv_multitemplate_manager_create(8);
    add(placed, t, 0);
    // The request is ignored without an error, because the stored instance has an island. Callers
    // that need the mode must check the field afterwards.
    qv_multitemplate_manager_set_incremental_mode(placed);
    EXPECT_EQ(0u, placed->incremental_mode);
    qv_multitemplate_manager_t* rebuilt = rebuild(encode(placed));
    EXPECT_EQ(0u, rebuilt->incremental_mode);
    qv_multitemplate_manager_delete(rebuilt);
    qv_multitemplate_manager_delete(placed);
    qv_template_delete(t);
    qv_multitemplate_manager_delete(m);
}

// The container reads instances up to its end, so a cut right after an
// instance is itself a well-formed, shorter multitemplate; every other cut,
// and every cut into the settings record, is refused.
TEST(MultitemplateManager, EveryTruncationIsRefusedOrAWholeShorterMultitemplate) {
    // Twelve instances give twelve valid cuts: the one right after the settings record, with no
    // instance, and those after 1 to 11 instances. The loop stops before the full length, so the
    // whole multitemplate is not counted.
    qv_multitemplate_manager_t* m = many(12);
    const Bytes full = encode(m);
    uint32_t kept = 0;
    for (size_t n = 0; n < full.size(); ++n) {
        const Bytes cut(full.begin(), full.begin() + long(n));
        qv_multitemplate_manager_t* r = rebuild(cut);
        if (r) {
            ++kept;
            // The settings need 11 bytes of head and 21 of record, 32 in all. A shorter input must
            // not yield a manager with default settings.
            EXPECT_GE(n, 32u) << "the settings record was cut";
            // Encoding again must give back the cut exactly, so no partly read instance can have
            // slipped in or been dropped silently.
            EXPECT_EQ(cut, encode(r)) << "kept at " << n;
            EXPECT_EQ(m->max_template_size, r->max_template_size);
        }
        qv_multitemplate_manager_delete(r);
    }
    // One whole shorter multitemplate per instance boundary before the end.
    EXPECT_EQ(12u, kept);
    EXPECT_EQ(nullptr, qv_multitemplate_manager_create_with_template(nullptr));
    qv_multitemplate_manager_delete(m);
}

TEST(MultitemplateManager, SubtemplateTagsOfAnEncodedMultitemplate) {
    qv_multitemplate_manager_t* m = qv_multitemplate_manager_create(8);
    qv_template_t* t = make_template(QV_TEMPLATE_ISO, 1, 4);
    // The larger tag goes in first, which shows that the index follows the order in the container
    // and not the order of the tags. Tag 0 is the answer for "none": an index past the end, a
    // template that is not a multitemplate, or null.
    qv_multitemplate_add_instance(m->multitemplate, 40, t);
    qv_multitemplate_add_instance(m->multitemplate, 7, t);
    qv_template_t* enc = qv_multitemplate_manager_encode(m, 0);
    EXPECT_EQ(40u, qv_multitemplate_get_subtemplate_tag(enc, 0));
    EXPECT_EQ(7u, qv_multitemplate_get_subtemplate_tag(enc, 1));
    EXPECT_EQ(0u, qv_multitemplate_get_subtemplate_tag(enc, 2));
    EXPECT_EQ(0u, qv_multitemplate_get_subtemplate_tag(t, 0));
    EXPECT_EQ(0u, qv_multitemplate_get_subtemplate_tag(nullptr, 0));
    qv_template_delete(enc);
    qv_template_delete(t);
    qv_multitemplate_manager_delete(m);
}

TEST(MultitemplateManager, ConvertKeepsEachPlacementWithItsTemplate) {
    qv_multitemplate_manager_t* m = qv_multitemplate_manager_create(8);
    qv_template_t* ehm1 = make_template(QV_TEMPLATE_QV_EHM, 1, 9);
    qv_template_t* ehm2 = make_template(QV_TEMPLATE_QV_EHM, 2, 5);
    qv_template_t* iso = make_template(QV_TEMPLATE_ISO, 3, 6);
    // Tags far from what the converted container hands out.
    auto put = [&](uint32_t tag, qv_template_t* t, uint8_t flags, int16_t dx, uint8_t island) {
        ASSERT_EQ(QV_RC_OK, qv_multitemplate_add_instance(m->multitemplate, tag, t));
        qv_alignment_t* a = qv_alignment_create(dx, 0, 0);
        ASSERT_EQ(QV_RC_OK, qv::mtm::add_metadata(m->multitemplate, tag, flags, a, island));
        qv_alignment_delete(a);
    };
    put(70, ehm1, 0, 11, 3);
    put(71, iso, QV_MTM_FLAG_UNENROLLED, 12, 4);  // skipped
    put(90, ehm2, QV_MTM_FLAG_LOCKED, 13, 5);
    qv_template_t* enc = qv_multitemplate_manager_encode(m, 0);
    qv_template_t* out = nullptr;
    ASSERT_EQ(QV_RC_OK, qv_multitemplate_manager_convert(enc, QV_TEMPLATE_QV_EHM, &out));
    qv_multitemplate_manager_t* c = qv_multitemplate_manager_create_with_template(out);
    ASSERT_NE(nullptr, c);
    // The settings record is carried over unchanged, so capacity, size limit and priority classes
    // survive the conversion.
    EXPECT_EQ(settings_of(m), settings_of(c));
    struct Want {
        uint32_t tag;
        const qv_template_t* like;
        int16_t dx;
        uint8_t island, flags;
    };
    // The converted container numbers its instances anew from 1, in their old order: 70 becomes 1,
    // 71 is left out and 90 becomes 2. Placement must therefore move to the new tags; were it kept
    // under 70 and 90, the lookups below would find no island.
    const Want want[] = {{1, ehm1, 11, 3, 0}, {2, ehm2, 13, 5, QV_MTM_FLAG_LOCKED}};
    ASSERT_EQ(2, qv_multitemplate_get_nbr_of_instances(c->multitemplate));
    for (const Want& w : want) {
        qv_template_t* t = qv_multitemplate_get_instance(c->multitemplate, w.tag);
        ASSERT_NE(nullptr, t);
        // Compares contents, because the template has been through an encoding and is a different
        // object from the original.
        EXPECT_EQ(1, qv_template_is_copy(t, w.like));
        uint8_t island = 0;
        qv_alignment_t* a = qv_multitemplate_manager_get_subtemplate_alignment(c, t, &island);
        ASSERT_NE(nullptr, a);
        EXPECT_EQ(w.dx, a->dx);
        EXPECT_EQ(w.island, island);
        uint16_t size = 0;
        const uint8_t* p = qv_multitemplate_get_metadata(c->multitemplate, w.tag, 1, &size);
        EXPECT_EQ(w.flags, qv::mtm::decode_flags(p, size));
        qv_alignment_delete(a);
        qv_template_delete(t);
    }
    qv_template_delete(out);
    qv_multitemplate_manager_delete(c);

    // Refusals: another target, an enrolled template of another type, unreadable input.
    EXPECT_EQ(QV_RC_NOT_SUPPORTED, qv_multitemplate_manager_convert(enc, QV_TEMPLATE_QV_FUSION, &out));
    // Until this call out still held the pointer deleted above. The refusal must overwrite it with
    // null, so that a caller who deletes it without looking does not free it twice.
    EXPECT_EQ(nullptr, out);
    // Without its placement record the ISO template counts as enrolled. It was skipped before and
    // now stands in the way of a conversion to the other type.
    qv_multitemplate_remove_metadata(m->multitemplate, 71, 1);
    qv_template_t* enc_iso = qv_multitemplate_manager_encode(m, 0);
    EXPECT_EQ(QV_RC_NOT_SUPPORTED, qv_multitemplate_manager_convert(enc_iso, QV_TEMPLATE_QV_EHM, &out));
    EXPECT_EQ(QV_RC_WRONG_DATA_FORMAT, qv_multitemplate_manager_convert(iso, QV_TEMPLATE_QV_EHM, &out));
    EXPECT_EQ(nullptr, out);
    for (auto* t : {enc, enc_iso, ehm1, ehm2, iso}) qv_template_delete(t);
    qv_multitemplate_manager_delete(m);
}

TEST(MultitemplateManager, ImageDataOfImageAndOtherTemplates) {
    const uint8_t px[6] = {1, 2, 3, 4, 5, 6};
    uint8_t* qvit = nullptr;
    uint32_t n = 0;
    // The image has 2 rows and 3 columns, unequal on purpose so that a swap of the two would be
    // noticed.
    ASSERT_EQ(0u, qv_fusion_qvimage_encode(px, 2, 3, 500, 500, 0, &qvit, &n));
    qv_template_t* image = qv_template_create(QV_TEMPLATE_QV_IMAGE, qvit, n);
    // One byte short of the full image. The ISO template below has the complete bytes but another
    // type, so the two refusals have different causes.
    qv_template_t* broken = qv_template_create(QV_TEMPLATE_QV_IMAGE, qvit, n - 1);
    qv_template_t* iso = qv_template_create(QV_TEMPLATE_ISO, qvit, n);
    std::free(qvit);
    // The outputs start with values that are neither the right answer nor zero, so the checks can
    // tell a written result from an untouched one.
    const uint8_t* pixels = px;
    uint16_t rows = 9, cols = 9;
    EXPECT_EQ(0u, qv_mtm_get_image_data_from_template(image, &pixels, &rows, &cols));
    EXPECT_EQ(2, rows);
    EXPECT_EQ(3, cols);
    EXPECT_EQ(Bytes(px, px + 6), Bytes(pixels, pixels + 6));
    // For a template of another type the result is that type's number, so callers must treat any
    // nonzero value as "no pixels" and not as a fixed error code. The outputs are cleared in that
    // case.
    EXPECT_EQ(uint32_t(QV_TEMPLATE_ISO), qv_mtm_get_image_data_from_template(iso, &pixels, &rows, &cols));
    EXPECT_EQ(nullptr, pixels);
    EXPECT_EQ(0, rows);
    rows = cols = 9;
    EXPECT_NE(0u, qv_mtm_get_image_data_from_template(broken, &pixels, &rows, &cols));
    EXPECT_EQ(nullptr, pixels);
    EXPECT_EQ(0, rows + cols);
    for (auto* t : {image, broken, iso}) qv_template_delete(t);
}

TEST(MultitemplateManager, AllocationFailuresLeakNothingAndChangeNothing) {
    qv_multitemplate_manager_t* m = many(9);
    const Bytes want = encode(m);
    qv_template_t* enc = qv_multitemplate_manager_encode(m, 0);
    fxtest::for_each_alloc_failure([&] {
        qv_multitemplate_manager_t* fresh = qv_multitemplate_manager_create(5);
        // The result must be null exactly when an allocation failed: a failure may not be hidden
        // behind a half-built manager, and null may not appear without one. The delete calls in
        // these blocks are also run with null.
        EXPECT_EQ(fxtest::alloc_failed(), fresh == nullptr);
        qv_multitemplate_manager_delete(fresh);
    });
    fxtest::for_each_alloc_failure([&] {
        qv_multitemplate_manager_t* r = qv_multitemplate_manager_create_with_template(enc);
        EXPECT_EQ(fxtest::alloc_failed(), r == nullptr);
        qv_multitemplate_manager_delete(r);
    });
    fxtest::for_each_alloc_failure([&] {
        qv_multitemplate_manager_t* c = qv_multitemplate_manager_copy(m);
        EXPECT_EQ(fxtest::alloc_failed(), c == nullptr);
        qv_multitemplate_manager_delete(c);
    });
    fxtest::for_each_alloc_failure([&] {
        qv_template_t* e = qv_multitemplate_manager_encode(m, 1);
        EXPECT_EQ(fxtest::alloc_failed(), e == nullptr);
        qv_template_delete(e);
    });
    // The answer is not checked. Without enough memory the comparison cannot be completed, and
    // what counts here is that nothing leaks and m stays intact.
    fxtest::for_each_alloc_failure([&] { qv_multitemplate_manager_is_copy(m, m); });
    fxtest::for_each_alloc_failure([&] {
        qv_template_t* out = nullptr;
        qv_multitemplate_manager_convert(enc, QV_TEMPLATE_QV_EHM, &out);
        qv_template_delete(out);
    });
    fxtest::for_each_alloc_failure([&] {
        for (uint32_t i = 0; i < 9; ++i) qv_mtm_template_delete(qv::mtm::extract_template(m->multitemplate, i));
    });
    // All the failed runs above worked on the same m, so a lasting side effect of any of them
    // would show up in these bytes.
    EXPECT_EQ(want, encode(m));
    qv_template_delete(enc);
    qv_multitemplate_manager_delete(m);
}

TEST(MultitemplateManager, StrategiesPointAtTheirFunctions) {
    qv_multitemplate_manager_t* m = qv_multitemplate_manager_create(4);
    EXPECT_EQ(&qv::mtm::prune_template_1, m->prune_template);
    EXPECT_EQ(&qv::mtm::find_least_contributing_template, m->pick_template);
    // Pruning and picking are set independently. This call replaces just prune_template, and the
    // replacement calls below change just pick_template.
    qv_mtm_set_enroll_strategy_2(m);
    EXPECT_EQ(&qv::mtm::prune_template_2, m->prune_template);
    qv_mtm_set_replace_strategy_random(m);
    EXPECT_EQ(&qv::mtm::pick_random_template, m->pick_template);
    EXPECT_EQ(&qv::mtm::prune_template_2, m->prune_template);
    qv_mtm_set_replace_strategy_oldest(m);
    EXPECT_EQ(&qv::mtm::pick_first_template, m->pick_template);
    qv_mtm_set_matching_tag(m, 5);
    // None of this travels with the multitemplate.
    qv_multitemplate_manager_t* again = rebuild(encode(m));
    EXPECT_EQ(&qv::mtm::find_least_contributing_template, again->pick_template);
    EXPECT_EQ(0u, again->matching_tag);
    qv_multitemplate_manager_delete(again);

    qv_template_t* t = make_template(QV_TEMPLATE_ISO, 1, 100);
    qv_mtm_template_t* e = qv_mtm_template_create(t);
    // Starts from the size of an encoding without instances. Accepting the entry adds its 100
    // bytes plus 23 of overhead, 155 in total. The new state is both stored in the entry and
    // returned, and no budget is set that could refuse it.
    m->running_size = 32;
    EXPECT_EQ(6u, m->prune_template(m, e));
    EXPECT_EQ(6, e->state);
    EXPECT_EQ(32u + 23 + 100, m->running_size);
    qv_mtm_template_delete(e);
    qv_template_delete(t);
    qv_multitemplate_manager_delete(m);
}

TEST(MtmPick, RandomAndOldestPickFromTheHighestIslandWithCandidates) {
    qv_multitemplate_manager_t* m = qv_multitemplate_manager_create(8);
    std::vector<qv_mtm_template_t*> c;
    // island, state, locked
    const int entries[][3] = {{1, 4, 0}, {0, 4, 0}, {1, 4, 1}, {1, 4, 0}, {1, 5, 0}, {1, 4, 0}, {2, 5, 0}};
    for (auto& s : entries) {
        // Picking looks at island, state and lock, so the entries need no template.
        qv_mtm_template_t* e = qv_mtm_template_create(nullptr);
        e->island = uint8_t(s[0]);
        e->state = uint8_t(s[1]);
        e->locked = uint32_t(s[2]);
        c.push_back(e);
    }
    const qv_mtm_island_entry_t islands[] = {{0, 1}, {1, 5}, {2, 1}};
    // Island 2 has nothing to drop; island 1's droppable entries are 0, 3, 5.
    EXPECT_EQ(c[0], qv::mtm::pick_first_template(m, islands, 3, c.data(), uint32_t(c.size())));
    EXPECT_EQ(c[3], qv::mtm::pick_random_template(m, islands, 3, c.data(), uint32_t(c.size())));
    // Starting from state 1, the pick takes the second of the three candidates and moves the state
    // on. The exact value is pinned because a different step would make later picks come out
    // differently.
    EXPECT_EQ((1ull << 25) + 1, m->random_state);
    // With island 1 fully locked the search moves down to island 0 and its one candidate. Once
    // that is in state 5 too, no candidate is left and the pick returns null, which callers must
    // be ready for.
    c[0]->locked = c[3]->locked = c[5]->locked = 1;
    EXPECT_EQ(c[1], qv::mtm::pick_first_template(m, islands, 3, c.data(), uint32_t(c.size())));
    c[1]->state = 5;
    EXPECT_EQ(nullptr, qv::mtm::pick_random_template(m, islands, 3, c.data(), uint32_t(c.size())));
    for (auto* e : c) qv_mtm_template_delete(e);
    qv_multitemplate_manager_delete(m);
}

TEST(MtmPick, LeastContributingDropsTheMostCoveredCandidate) {
    qv_multitemplate_manager_t* m = qv_multitemplate_manager_create(8);
    // The points are put on the heap because the entry takes them over; the test releases them
    // through qv_mtm_template_delete alone. Without points the pointer stays null and the count 0.
    auto entry = [](std::vector<qv_mtm_point_t> pts) {
        qv_mtm_template_t* e = qv_mtm_template_create(nullptr);
        e->island = 0;
        e->state = 4;
        if (!pts.empty()) {
            e->points = static_cast<qv_mtm_point_t*>(std::calloc(pts.size(), sizeof(qv_mtm_point_t)));
            std::memcpy(e->points, pts.data(), pts.size() * sizeof(qv_mtm_point_t));
            e->nbr_of_points = uint8_t(pts.size());
        }
        return e;
    };
    const qv_mtm_island_entry_t islands[] = {{0, 3}};
    // Without points every candidate covers nothing: the last one goes.
    std::vector<qv_mtm_template_t*> bare = {entry({}), entry({}), entry({})};
    // Leaving out any of the three gives the same coverage of zero, so ties go to the later entry,
    // and newer templates are dropped before older ones.
    EXPECT_EQ(bare[2], qv::mtm::find_least_contributing_template(m, islands, 1, bare.data(), 3));
    // The second duplicates part of the first: dropping it loses the least.
    std::vector<qv_mtm_template_t*> c = {entry({{0, 0, 0}, {0, 45, 0}, {-30, -5, 0}}), entry({{0, 0, 0}}),
                                         entry({{100, 100, 0}})};
    EXPECT_EQ(c[1], qv::mtm::find_least_contributing_template(m, islands, 1, c.data(), 3));
    for (auto* e : bare) qv_mtm_template_delete(e);
    for (auto* e : c) qv_mtm_template_delete(e);
    qv_multitemplate_manager_delete(m);
}
