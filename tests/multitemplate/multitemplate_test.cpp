/*
 * Checks the multitemplate container, which maps tags to template instances and attaches typed
 * metadata to each instance or to the container itself. The helpers build wire bytes by hand for
 * versions 1 to 3, and the tests decode them, change or walk the container, and compare what
 * encode writes, which is version 3. Instances are reference counted, so several tests also follow
 * the counts through add, get, update, remove and delete. The rest covers malformed input, limits,
 * random round trips and failing allocations.
 */
#include "fx_alloc.h"
#include "fxtest.h"
#include "qv_multitemplate.h"
#include "qv_template.h"

#include <random>
#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {

qv_template_t* make(qv_template_type_t type, const Bytes& b) { return qv_template_create(type, b.data(), b.size()); }

Bytes bytes_of(const qv_template_t* t) {
    const uint8_t* d = qv_template_get_data(t);
    return Bytes(d, d + qv_template_get_data_size(t));
}

// Beyond returning the bytes, this checks on each call that the template has the container type
// and that the size announced beforehand is the size written. A failed encode gives an empty
// result.
Bytes encode(const qv_multitemplate_t* mt) {
    qv_template_t* t = nullptr;
    EXPECT_EQ(QV_RC_OK, qv_multitemplate_encode(mt, &t));
    if (!t) return {};
    EXPECT_EQ(QV_TEMPLATE_QV_MULTIPLE, qv_template_get_type(t));
    EXPECT_EQ(qv_multitemplate_encode_size(mt), qv_template_get_data_size(t));
    Bytes b = bytes_of(t);
    qv_template_delete(t);
    return b;
}

// Decodes bytes held in a const (copying) template.
qv_rc_t decode(const Bytes& b, qv_multitemplate_t** out) {
    qv_template_t* t = make(QV_TEMPLATE_QV_MULTIPLE, b);
    qv_rc_t rc = qv_multitemplate_decode(t, out);
    // The source is gone before the caller looks at the container, so whatever was decoded must
    // stand without it.
    qv_template_delete(t);
    return rc;
}

// Lays out a tag of four bytes, a metadata count of 0, the type, the length and the data. The
// length takes two bytes in version 1 and four otherwise, so data starts at offset 8 or 10. Tests
// that need metadata patch byte 4 and append the entries.
Bytes instance(uint32_t tag, uint8_t type, const Bytes& data, int version = 3) {
    Bytes b = {uint8_t(tag >> 24), uint8_t(tag >> 16), uint8_t(tag >> 8), uint8_t(tag), 0, type};
    if (version == 1) {
        b.push_back(uint8_t(data.size() >> 8));
        b.push_back(uint8_t(data.size()));
    } else {
        for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(data.size() >> s));
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// The count is the real number of instances in versions 1 and 2. Version 3 may carry 255 instead,
// which leaves the number open, and that is what encode writes. The last byte counts the
// container's metadata entries.
Bytes header(uint8_t version, uint8_t count, uint8_t meta = 0) { return {'Q', 'V', 'M', 'T', 0, version, count, meta}; }

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(Multitemplate, EmptyContainerIsEightBytes) {
    qv_multitemplate_t* mt = qv_multitemplate_create();
    // Even with no instances the count is written as 255, not 0.
    EXPECT_EQ(header(3, 255), encode(mt));
    qv_multitemplate_t* back = nullptr;
    ASSERT_EQ(QV_RC_OK, decode(header(3, 255), &back));
    EXPECT_EQ(0, qv_multitemplate_get_nbr_of_instances(back));
    qv_multitemplate_delete(back);
    qv_multitemplate_delete(mt);
}

TEST(Multitemplate, GoldenBytesOfASmallContainer) {
    qv_multitemplate_t* mt = qv_multitemplate_create();
    qv_template_t* t = make(QV_TEMPLATE_QV_EHM, {1, 2, 3});
    ASSERT_EQ(QV_RC_OK, qv_multitemplate_add_instance(mt, 7, t));
    qv_template_delete(t);
    const uint8_t ab = 0xAB, nine[2] = {9, 9}, one = 1;
    // The container tag addresses the container itself. An entry is written as one byte of type,
    // two of size and then the data, here 02 00 01 AB.
    ASSERT_EQ(QV_RC_OK, qv_multitemplate_add_metadata(mt, QV_MULTITEMPLATE_CONTAINER_TAG, 2, &ab, 1));
    ASSERT_EQ(QV_RC_OK, qv_multitemplate_add_metadata(mt, 7, 5, nine, 2));
    ASSERT_EQ(QV_RC_OK, qv_multitemplate_add_metadata(mt, 7, 6, &one, 1));  // pushed at the head
    const Bytes want = {'Q',  'V',  'M',  'T',  0x00, 0x03, 0xFF, 0x01,     // header
                        0x02, 0x00, 0x01, 0xAB,                             // container metadata
                        0x00, 0x00, 0x00, 0x07, 0x02, 0x43,                 // tag 7, 2 entries, type 67
                        0x00, 0x00, 0x00, 0x03, 0x01, 0x02, 0x03,           // data
                        0x06, 0x00, 0x01, 0x01,                             // newest entry first
                        0x05, 0x00, 0x02, 0x09, 0x09};
    EXPECT_EQ(want, encode(mt));
    qv_multitemplate_delete(mt);

    qv_multitemplate_t* back = nullptr;
    // Adding puts entries at the head, so a decoder that did the same would turn 6, 5 into 5, 6
    // and the second encode below would differ.
    ASSERT_EQ(QV_RC_OK, decode(want, &back));
    uint16_t size = 0;
    const uint8_t* m = qv_multitemplate_get_metadata(back, 7, 5, &size);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(2, size);
    EXPECT_EQ(want, encode(back));  // list order survives
    qv_multitemplate_delete(back);
}

TEST(Multitemplate, VersionThreeEndsAtMarkerOrPaddingOnly) {
    const Bytes two = cat({instance(1, 67, {5}), instance(2, 67, {6, 6})});
    // With count 255, instances run until the data ends or four 0xFF bytes stand where a tag
    // would, and from there on each byte must be 0xFF. With a real count, exactly that many
    // instances must come first and only 0xFF may follow; so count 3 fails on two instances, and
    // count 1 fails on the second one.
    struct {
        Bytes in;
        qv_rc_t rc;
        int n;
    } cases[] = {
        {cat({header(3, 255), two, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}), QV_RC_OK, 2},
        {cat({header(3, 255), two, {0xFF, 0xFF, 0xFF, 0xFF, 0x00}}), QV_RC_WRONG_DATA_FORMAT, 0},
        {cat({header(3, 3), two, {0xFF, 0xFF, 0xFF, 0xFF}}), QV_RC_WRONG_DATA_FORMAT, 0},
        {cat({header(3, 2), two, {0xFF, 0xFF, 0xFF, 0xFF}}), QV_RC_OK, 2},
        {cat({header(3, 255), two}), QV_RC_OK, 2},
        {cat({header(3, 1), two}), QV_RC_WRONG_DATA_FORMAT, 0},  // a second instance is not padding
        {cat({header(3, 255), {0xFF, 0xFF, 0xFF, 0xFF}, instance(1, 67, {5})}), QV_RC_WRONG_DATA_FORMAT, 0},
    };
    for (auto& c : cases) {
        qv_multitemplate_t* mt = nullptr;
        EXPECT_EQ(c.rc, decode(c.in, &mt)) << ::testing::PrintToString(c.in);
        EXPECT_EQ(c.rc == QV_RC_OK, mt != nullptr);
        // For a refused input mt is null, so this also relies on a null container counting 0
        // instances and on delete accepting null.
        EXPECT_EQ(c.n, qv_multitemplate_get_nbr_of_instances(mt));
        qv_multitemplate_delete(mt);
    }
}

TEST(Multitemplate, OlderVersionsReadTheSameContainer) {
    // Version 1: two-byte lengths, container metadata after the instances.
    const Bytes meta = {0x04, 0x00, 0x01, 0x33};
    const Bytes v1 = cat({header(1, 2, 1), instance(3, 1, {1, 2}, 1), instance(9, 67, {7}, 1), meta});
    const Bytes v2 = cat({header(2, 2, 1), instance(3, 1, {1, 2}, 2), instance(9, 67, {7}, 2), meta});
    // Version 3 moves the container metadata ahead of the instances. Encode writes this form
    // whichever version was read.
    const Bytes v3 = cat({header(3, 255, 1), meta, instance(3, 1, {1, 2}), instance(9, 67, {7})});
    for (const Bytes* in : {&v1, &v2}) {
        qv_multitemplate_t* mt = nullptr;
        ASSERT_EQ(QV_RC_OK, decode(*in, &mt));
        EXPECT_EQ(v3, encode(mt));
        qv_multitemplate_delete(mt);
    }
    // Older versions must hold every announced instance.
    qv_multitemplate_t* mt = nullptr;
    // Three instances are announced and one is present; the early end is an error here, as
    // versions 1 and 2 have no open count.
    EXPECT_EQ(QV_RC_WRONG_DATA_FORMAT, decode(cat({header(1, 3, 1), instance(3, 1, {1, 2}, 1)}), &mt));
    EXPECT_EQ(nullptr, mt);
}

TEST(Multitemplate, HeaderAndTypeChecks) {
    // The junk pointer shows that decode clears its output even when it fails on the first
    // argument.
    qv_multitemplate_t* mt = reinterpret_cast<qv_multitemplate_t*>(0x1);
    EXPECT_EQ(QV_RC_INVALID_PARAMETER, qv_multitemplate_decode(nullptr, &mt));
    EXPECT_EQ(nullptr, mt);
    // The bytes are a valid empty container, so only the template's type can cause the refusal.
    qv_template_t* wrong = make(QV_TEMPLATE_QV_EHM, header(3, 255));
    EXPECT_EQ(QV_RC_NOT_SUPPORTED, qv_multitemplate_decode(wrong, &mt));
    qv_template_delete(wrong);
    // In order: one byte short of a header, a wrong fourth letter, a nonzero byte 4, versions 0
    // and 4 outside the range 1 to 3, and a metadata entry that ends inside its three-byte head.
    const Bytes bad[] = {{'Q', 'V', 'M', 'T', 0, 3, 255},    {'Q', 'V', 'M', 'X', 0, 3, 255, 0},
                         {'Q', 'V', 'M', 'T', 1, 3, 255, 0}, {'Q', 'V', 'M', 'T', 0, 0, 255, 0},
                         {'Q', 'V', 'M', 'T', 0, 4, 255, 0}, cat({header(3, 255, 1), {0x01, 0x00}})};
    for (auto& b : bad) {
        EXPECT_EQ(QV_RC_WRONG_DATA_FORMAT, decode(b, &mt)) << ::testing::PrintToString(b);
        EXPECT_EQ(nullptr, mt);
    }
}

TEST(Multitemplate, EveryTruncationIsRefusedOrEndsAtAnInstance) {
    qv_multitemplate_t* mt = qv_multitemplate_create();
    // The tag doubles as data length, fill byte and metadata type. Each instance takes 10 + tag +
    // 6 bytes, that is 20, 24 and 31, which makes 83 with the header.
    for (uint32_t tag : {4u, 8u, 15u}) {
        qv_template_t* t = make(QV_TEMPLATE_QV_EHM, Bytes(tag, uint8_t(tag)));
        qv_multitemplate_add_instance(mt, tag, t);
        qv_template_delete(t);
        const uint8_t m[3] = {1, 2, 3};
        qv_multitemplate_add_metadata(mt, tag, tag, m, 3);
    }
    const Bytes full = encode(mt);
    qv_multitemplate_delete(mt);
    for (std::size_t n = 0; n < full.size(); ++n) {
        // An exactly sized template so the sanitizer catches any over-read.
        qv_multitemplate_t* out = nullptr;
        qv_rc_t rc = decode(Bytes(full.begin(), full.begin() + n), &out);
        // Success is possible only where the cut falls between instances: 8, 28 or 52 bytes give
        // 0, 1 or 2 of them. All three can never come from a shortened input.
        if (rc == QV_RC_OK) EXPECT_LT(qv_multitemplate_get_nbr_of_instances(out), 3) << n;
        else EXPECT_EQ(QV_RC_WRONG_DATA_FORMAT, rc) << n;
        qv_multitemplate_delete(out);
    }
}

TEST(Multitemplate, VersionedTypesAreWrittenFolded) {
    qv_multitemplate_t* mt = qv_multitemplate_create();
    qv_template_t* t = make(QV_TEMPLATE_ISO_V2, {1});
    qv_multitemplate_add_instance(mt, 1, t);
    qv_template_delete(t);
    qv_multitemplate_t* back = nullptr;
    ASSERT_EQ(QV_RC_OK, decode(encode(mt), &back));
    qv_template_t* got = qv_multitemplate_get_instance(back, 1);
    // The version part of the type is lost on the wire, so ISO_V2 comes back as plain ISO.
    EXPECT_EQ(QV_TEMPLATE_ISO, qv_template_get_type(got));
    qv_template_delete(got);
    qv_multitemplate_delete(back);
    qv_multitemplate_delete(mt);
}

TEST(Multitemplate, NonConstSourceIsReferencedAndKeptAlive) {
    Bytes wire = cat({header(3, 255), instance(1, 67, {5, 6, 7}), instance(2, 67, {8})});
    auto* buf = static_cast<uint8_t*>(std::malloc(wire.size()));
    std::copy(wire.begin(), wire.end(), buf);
    // The release callback must convert to a plain function pointer, so its lambda cannot capture
    // and needs a static counter. The reset below keeps repeated runs independent.
    static int released;
    released = 0;
    qv_template_t* outer = qv_template_create_mre(
        QV_TEMPLATE_QV_MULTIPLE, buf, wire.size(), 0,
        [](void* p) {
            ++released;
            std::free(p);
        },
        buf);
    qv_multitemplate_t* mt = nullptr;
    ASSERT_EQ(QV_RC_OK, qv_multitemplate_decode(outer, &mt));
    // One reference is ours, and each of the two decoded instances holds one on the outer
    // template.
    EXPECT_EQ(3u, qv_template_get_num_refs(outer));
    qv_template_t* first = qv_multitemplate_get_instance(mt, 1);
    // The header takes 8 bytes and the instance's own head 10, so the first data byte is at 18,
    // inside the caller's buffer.
    EXPECT_EQ(buf + 18, qv_template_get_data(first));
    // The order matters: outer and container go first, so that only the instance can be keeping
    // the buffer alive. Its delete must then run the callback exactly once.
    qv_template_delete(outer);
    qv_multitemplate_delete(mt);
    EXPECT_EQ(0, released);  // the handed-out instance still needs the bytes
    EXPECT_EQ((Bytes{5, 6, 7}), bytes_of(first));
    qv_template_delete(first);
    EXPECT_EQ(1, released);

    // From a const template every instance is a copy.
    qv_template_t* copy_src = make(QV_TEMPLATE_QV_MULTIPLE, wire);
    ASSERT_EQ(QV_RC_OK, qv_multitemplate_decode(copy_src, &mt));
    // Copied instances take no reference on their source, so the count stays at our own one.
    EXPECT_EQ(1u, qv_template_get_num_refs(copy_src));
    qv_template_t* c = qv_multitemplate_get_instance(mt, 1);
    EXPECT_NE(qv_template_get_data(copy_src) + 18, qv_template_get_data(c));
    qv_template_delete(c);
    qv_multitemplate_delete(mt);
    qv_template_delete(copy_src);
}

TEST(Multitemplate, InstanceRules) {
    qv_multitemplate_t* mt = qv_multitemplate_create();
    qv_template_t* t = make(QV_TEMPLATE_QV_EHM, {1});
    EXPECT_EQ(QV_RC_INVALID_PARAMETER, qv_multitemplate_add_instance(mt, QV_MULTITEMPLATE_CONTAINER_TAG, t));
    uint32_t tag = 0;
    EXPECT_EQ(QV_RC_OK, qv_multitemplate_add_instance_no_tag(mt, t, &tag));
    EXPECT_EQ(1u, tag);
    EXPECT_EQ(QV_RC_INVALID_PARAMETER, qv_multitemplate_add_instance(mt, 1, t));
    qv_multitemplate_remove_all_instances(mt);
    qv_multitemplate_add_instance(mt, 5, t);
    qv_multitemplate_add_instance(mt, 3, t);
    qv_multitemplate_add_instance_no_tag(mt, t, &tag);
    // The chosen tag is one above the highest in use, 5, and not one above the last one added, 3.
    EXPECT_EQ(6u, tag);
    qv_multitemplate_remove_all_instances(mt);
    qv_multitemplate_add_instance(mt, 0xFFFFFFFF, t);
    qv_multitemplate_add_instance_no_tag(mt, t, &tag);
    // One above 0xFFFFFFFF would wrap to 0, and the search settles on 1 instead.
    EXPECT_EQ(1u, tag);

    // The all-ones tag survives the wire, where it is written as the container tag.
    qv_multitemplate_t* back = nullptr;
    Bytes wire = encode(mt);
    // Byte 8 is the first byte of the first tag. Written as it is, the tag would be four 0xFF
    // bytes, which the reader takes for the end marker.
    EXPECT_EQ(0x80, wire[8]);
    ASSERT_EQ(QV_RC_OK, decode(wire, &back));
    // A walk starts from the container tag, which cannot be an instance's tag, and each call moves
    // on to the next one.
    uint32_t walk = QV_MULTITEMPLATE_CONTAINER_TAG;
    std::vector<uint32_t> tags;
    while (qv_multitemplate_next_tag(back, &walk)) tags.push_back(walk);
    // Tags come in the order they were added, not sorted.
    EXPECT_EQ((std::vector<uint32_t>{0xFFFFFFFF, 1}), tags);
    qv_multitemplate_delete(back);

    qv_multitemplate_remove_all_instances(mt);
    for (uint32_t i = 1; i <= 255; ++i) ASSERT_EQ(QV_RC_OK, qv_multitemplate_add_instance(mt, i, t));
    // The container is full at 255 instances.
    EXPECT_EQ(QV_RC_NOT_SUPPORTED, qv_multitemplate_add_instance(mt, 1000, t));
    EXPECT_EQ(QV_RC_INVALID_PARAMETER, qv_multitemplate_add_instance(mt, 7, t));  // tag checked first
    // Adding takes a reference and no copy: 255 in the container and our own.
    EXPECT_EQ(256u, qv_template_get_num_refs(t));

    qv_template_t* other = make(QV_TEMPLATE_QV_EHM, {2});
    EXPECT_EQ(QV_RC_OK, qv_multitemplate_update_instance(mt, other, 9));
    EXPECT_EQ(QV_RC_NOT_FOUND, qv_multitemplate_update_instance(mt, other, 900));
    EXPECT_EQ(QV_RC_INVALID_PARAMETER, qv_multitemplate_update_instance(mt, nullptr, 9));
    // Only the successful update took a reference; the two refused calls left the count alone.
    EXPECT_EQ(2u, qv_template_get_num_refs(other));
    EXPECT_EQ(QV_RC_NOT_FOUND, qv_multitemplate_remove_instance(mt, 900));
    EXPECT_EQ(QV_RC_OK, qv_multitemplate_remove_instance(mt, 9));
    EXPECT_EQ(254, qv_multitemplate_get_nbr_of_instances(mt));
    EXPECT_EQ(1u, qv_template_get_num_refs(other));

    uint32_t idx_tag = 0;
    // A negative index gives the first instance. As with a lookup by tag, the caller owns a
    // reference to the result and must delete it.
    qv_template_t* byidx = qv_multitemplate_get_instance_for_index(mt, -4, &idx_tag);
    EXPECT_EQ(1u, idx_tag);
    qv_template_delete(byidx);
    byidx = qv_multitemplate_get_instance_for_index(mt, 8, &idx_tag);
    // Tags 1 to 8 sit at indexes 0 to 7, so index 8 is the next one left.
    EXPECT_EQ(10u, idx_tag);  // 9 was removed
    qv_template_delete(byidx);
    // With 254 instances the last valid index is 253.
    EXPECT_EQ(nullptr, qv_multitemplate_get_instance_for_index(mt, 254, nullptr));
    EXPECT_EQ(nullptr, qv_multitemplate_get_instance(mt, 9));

    qv_multitemplate_delete(mt);
    EXPECT_EQ(1u, qv_template_get_num_refs(t));
    qv_template_delete(t);
    qv_template_delete(other);
}

TEST(Multitemplate, MetadataRules) {
    qv_multitemplate_t* mt = qv_multitemplate_create();
    const uint8_t d[3] = {1, 2, 3};
    const uint32_t C = QV_MULTITEMPLATE_CONTAINER_TAG;
    // Metadata needs an instance to hang on, and tag 4 has none.
    EXPECT_EQ(QV_RC_NOT_FOUND, qv_multitemplate_add_metadata(mt, 4, 1, d, 3));
    EXPECT_EQ(QV_RC_OK, qv_multitemplate_add_metadata(mt, C, 1, d, 3));
    // A type that is already present is refused rather than overwritten; it has to be removed
    // first.
    EXPECT_EQ(QV_RC_INVALID_PARAMETER, qv_multitemplate_add_metadata(mt, C, 1, d, 1));
    // Type 0 would restart the walk; above 255 it would not survive the wire.
    EXPECT_EQ(QV_RC_INVALID_PARAMETER, qv_multitemplate_add_metadata(mt, C, 0, d, 1));
    EXPECT_EQ(QV_RC_INVALID_PARAMETER, qv_multitemplate_add_metadata(mt, C, 256, d, 1));
    // An entry may be empty: its presence alone is kept, and the walk below still visits it.
    EXPECT_EQ(QV_RC_OK, qv_multitemplate_add_metadata(mt, C, 9, d, 0));
    EXPECT_EQ(QV_RC_OK, qv_multitemplate_add_metadata(mt, C, 4, d, 2));

    std::vector<uint32_t> types;
    uint32_t type = 0;
    while (qv_multitemplate_next_metadata(mt, C, &type)) types.push_back(type);
    // The newest entry comes first, since each one is added at the head.
    EXPECT_EQ((std::vector<uint32_t>{4, 9, 1}), types);

    // The odd start value shows that a failed lookup sets the size to 0.
    uint16_t size = 77;
    EXPECT_EQ(nullptr, qv_multitemplate_get_metadata(mt, C, 5, &size));
    EXPECT_EQ(0, size);
    EXPECT_EQ(QV_RC_NOT_FOUND, qv_multitemplate_remove_metadata(mt, C, 5));
    EXPECT_EQ(QV_RC_OK, qv_multitemplate_remove_metadata(mt, C, 9));

    qv_multitemplate_t* dst = qv_multitemplate_create();
    EXPECT_EQ(QV_RC_OK, qv_multitemplate_copy_metadata(mt, dst, C, 4));
    EXPECT_EQ(QV_RC_OK, qv_multitemplate_copy_metadata(mt, dst, C, 77));  // absent: nothing copied
    const uint8_t* got = qv_multitemplate_get_metadata(dst, C, 4, &size);
    ASSERT_NE(nullptr, got);
    EXPECT_EQ(2, size);
    // The entry has its own bytes, so the caller's array need not outlive the container.
    EXPECT_NE(d, got);
    EXPECT_EQ(2, got[1]);
    // Type 0 starts the walk again from the first entry. The second call finding nothing shows
    // that copying the absent type 77 added no entry.
    type = 0;
    EXPECT_EQ(1, qv_multitemplate_next_metadata(dst, C, &type));
    EXPECT_EQ(0, qv_multitemplate_next_metadata(dst, C, &type));
    qv_multitemplate_delete(dst);
    qv_multitemplate_delete(mt);
}

TEST(Multitemplate, WireQuirks) {
    // Both entries have type 7, which add would refuse. The decoder accepts them and the later one
    // wins, leaving a single entry of two bytes.
    const Bytes entry7a = {0x07, 0x00, 0x01, 0xAA}, entry7b = {0x07, 0x00, 0x02, 0xBB, 0xBC};
    Bytes inst = instance(1, 67, {5});
    inst[4] = 2;  // two metadata entries follow
    qv_multitemplate_t* mt = nullptr;
    ASSERT_EQ(QV_RC_OK, decode(cat({header(3, 255), inst, entry7a, entry7b}), &mt));
    uint16_t size = 0;
    const uint8_t* m = qv_multitemplate_get_metadata(mt, 1, 7, &size);
    ASSERT_EQ(2, size);
    EXPECT_EQ(0xBB, m[0]);
    uint32_t type = 0, visited = 0;
    while (qv_multitemplate_next_metadata(mt, 1, &type)) ++visited;
    EXPECT_EQ(1u, visited);
    qv_multitemplate_delete(mt);

    // Shapes the walks could not leave: two instances of one tag, a type-0 entry.
    inst[4] = 1;
    // The walks find their place by the last tag or type seen. A repeated tag would lead back to
    // its first occurrence, and type 0 is the value that starts a metadata walk over.
    const Bytes refused[] = {
        cat({header(3, 255), instance(1, 67, {5}), instance(1, 67, {6})}),
        cat({header(3, 255), inst, {0x00, 0x00, 0x00}}),
        cat({header(3, 255, 1), {0x00, 0x00, 0x00}}),
    };
    for (auto& b : refused) {
        EXPECT_EQ(QV_RC_WRONG_DATA_FORMAT, decode(b, &mt)) << ::testing::PrintToString(b);
        EXPECT_EQ(nullptr, mt);
    }
}

TEST(Multitemplate, EncodeRefusesWhatTheFormatCannotCarry) {
    // Two 40,000-byte container entries: more than a 16-bit count covers.
    Bytes big(40000, 0x11);
    // 0x9C40 is 40,000, the size in each entry's head. A single entry fits its own 16-bit size, so
    // decoding succeeds and only encoding the sum fails.
    Bytes e1 = {0x01, 0x9C, 0x40}, e2 = {0x02, 0x9C, 0x40};
    Bytes wire = cat({header(3, 255, 2), e1, big, e2, big});
    qv_multitemplate_t* mt = nullptr;
    ASSERT_EQ(QV_RC_OK, decode(wire, &mt));
    // Encode must clear this junk value when it refuses, so that a caller cannot mistake it for a
    // template.
    qv_template_t* out = reinterpret_cast<qv_template_t*>(0x1);
    EXPECT_EQ(QV_RC_INVALID_PARAMETER, qv_multitemplate_encode(mt, &out));
    EXPECT_EQ(nullptr, out);
    // Adding past that limit is refused up front.
    EXPECT_EQ(QV_RC_NOT_SUPPORTED,
              qv_multitemplate_add_metadata(mt, QV_MULTITEMPLATE_CONTAINER_TAG, 3, big.data(), 100));
    // Removing one of the two entries brings the total back under the limit, and the same
    // container encodes again.
    EXPECT_EQ(QV_RC_OK, qv_multitemplate_remove_metadata(mt, QV_MULTITEMPLATE_CONTAINER_TAG, 2));
    EXPECT_EQ(QV_RC_OK, qv_multitemplate_encode(mt, &out));
    qv_template_delete(out);
    qv_multitemplate_delete(mt);
}

TEST(Multitemplate, RandomContainersRoundTrip) {
    // The fixed seed yields the same 200 containers on each run, so a failing one can be repeated.
    std::mt19937 rng(99);
    for (int iter = 0; iter < 200; ++iter) {
        qv_multitemplate_t* mt = qv_multitemplate_create();
        int n = rng() % 12;
        for (int i = 0; i < n; ++i) {
            // Lengths from 0 to 199 include empty instances, and metadata takes the first half of
            // the same bytes.
            Bytes d(rng() % 200);
            for (auto& b : d) b = uint8_t(rng());
            qv_template_t* t = make(static_cast<qv_template_type_t>(rng() % 2 ? 67 : 3), d);
            uint32_t tag = rng();
            // A random tag may be refused, for instance as a duplicate; it then gets no metadata.
            // Results of adding metadata are ignored because types can repeat as well.
            if (qv_multitemplate_add_instance(mt, tag, t) == QV_RC_OK)
                for (int k = rng() % 4; k > 0; --k)
                    qv_multitemplate_add_metadata(mt, tag, rng() % 255 + 1, d.data(), uint16_t(d.size() / 2));
            qv_template_delete(t);
        }
        for (int k = rng() % 3; k > 0; --k) {
            uint8_t v = uint8_t(rng());
            qv_multitemplate_add_metadata(mt, QV_MULTITEMPLATE_CONTAINER_TAG, rng() % 255 + 1, &v, 1);
        }
        Bytes wire = encode(mt);
        qv_multitemplate_t* back = nullptr;
        ASSERT_EQ(QV_RC_OK, decode(wire, &back));
        EXPECT_EQ(qv_multitemplate_get_nbr_of_instances(mt), qv_multitemplate_get_nbr_of_instances(back));
        // Equal bytes after a second encode cover instance order, metadata order and metadata
        // content at once, which the tag walk below does not look at.
        EXPECT_EQ(wire, encode(back));
        uint32_t a = QV_MULTITEMPLATE_CONTAINER_TAG;
        while (qv_multitemplate_next_tag(mt, &a)) {
            // Each lookup returns a reference of its own, so both must be deleted within the loop.
            qv_template_t* x = qv_multitemplate_get_instance(mt, a);
            qv_template_t* y = qv_multitemplate_get_instance(back, a);
            ASSERT_NE(nullptr, y);
            EXPECT_EQ(1, qv_template_is_copy(x, y));
            qv_template_delete(x);
            qv_template_delete(y);
        }
        qv_multitemplate_delete(back);
        qv_multitemplate_delete(mt);
    }
}

TEST(Multitemplate, AllocationFailureLeavesNothingBehind) {
    const Bytes wire = cat({header(3, 255, 1), {0x04, 0x00, 0x01, 0x33}, instance(3, 1, {1, 2}), instance(9, 67, {7})});
    qv_template_t* t = make(QV_TEMPLATE_QV_MULTIPLE, wire);
    // Each pass fails a later allocation until decoding gets through untouched. That visits the
    // error path behind each allocation, and the limit of 100 stops a decode that never succeeds.
    for (long nth = 1;; ++nth) {
        fx_alloc_fail_at(nth);
        qv_multitemplate_t* mt = nullptr;
        qv_rc_t rc = qv_multitemplate_decode(t, &mt);
        fx_alloc_fail_at(0);
        if (rc == QV_RC_OK) {
            qv_multitemplate_delete(mt);
            break;
        }
        // Container metadata reports any failure as malformed data.
        EXPECT_TRUE(rc == QV_RC_MEMORY_ALLOCATION_FAILED || rc == QV_RC_WRONG_DATA_FORMAT) << nth;
        EXPECT_EQ(nullptr, mt);
        ASSERT_LT(nth, 100);
    }
    // Neither the failed attempts nor the final success may leave a reference on the source.
    EXPECT_EQ(1u, qv_template_get_num_refs(t));

    qv_multitemplate_t* mt = nullptr;
    ASSERT_EQ(QV_RC_OK, qv_multitemplate_decode(t, &mt));
    // The same sweep for encode, on a container decoded with no failures set. Here a lack of
    // memory is the one error accepted, and the output must stay null.
    for (long nth = 1;; ++nth) {
        fx_alloc_fail_at(nth);
        qv_template_t* out = nullptr;
        qv_rc_t rc = qv_multitemplate_encode(mt, &out);
        fx_alloc_fail_at(0);
        if (rc == QV_RC_OK) {
            qv_template_delete(out);
            break;
        }
        EXPECT_EQ(QV_RC_MEMORY_ALLOCATION_FAILED, rc);
        EXPECT_EQ(nullptr, out);
    }
    qv_multitemplate_delete(mt);
    qv_template_delete(t);
}
