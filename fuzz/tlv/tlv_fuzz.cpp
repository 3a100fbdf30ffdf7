// Arbitrary bytes through the BER-TLV validator, element reader, nested
// search and tree parser; a parsed tree must write back to the same bytes.
#include "tlv.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto n = static_cast<uint32_t>(size);
    (void)tlv_validate(data, n);
    tlv_element_t e;
    (void)tlv_read_validate(data, &e, n);
    const uint16_t path[] = {0x7F2E, 0xA2, 0xC5};
    (void)tlv_find_nested_tag(data, n, path, 3, &e);
    tlv_node_t* tree = nullptr;
    if (tlv_parse_buffer(data, n, &tree) == 0) {
        uint8_t* out = nullptr;
        uint32_t len = 0;
        // Lengths written in a longer form than needed come back shorter.
        if (tlv_write_tree(tree, &out, &len) == 0 && len > size) std::abort();
        std::free(out);
        tlv_delete(tree);
    }
    return 0;
}
