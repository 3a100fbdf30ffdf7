// Arbitrary bytes as the root and as a fixed path, resolved into a buffer of
// arbitrary size: the result either fits, terminated and equal to root plus
// path, or is refused with an empty buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "txplat.h"
#include "txplat_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // Byte 0 sizes the output buffer, byte 1 says where the root ends.
    const std::size_t outlen = data[0] + 1u;
    const std::size_t root_len = data[1] < size - 2 ? data[1] : size - 2;
    const char* text = reinterpret_cast<const char*>(data + 2);
    // Embedded NULs end the strings early, as they would for any caller.
    const std::string root(text, strnlen(text, root_len));
    const std::string fixed(text + root_len, strnlen(text + root_len, size - 2 - root_len));

    if (txplat_set_root(root.c_str()) != 0) return 0;
    const std::string expect = std::string(txplat_get_root()) + fixed;

    std::vector<char> out(outlen, 'x');
    const char* got = txplat_path(fixed.c_str(), out.data(), out.size());
    if (got) {
        if (got != out.data() || expect.size() >= outlen || expect != got) __builtin_trap();
    } else if (expect.size() < outlen || out[0] != '\0') {
        __builtin_trap();
    }
    txplat_set_root(nullptr);
    return 0;
}
