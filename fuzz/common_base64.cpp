// Arbitrary text through the exported decoder: never writes past 3 bytes per
// 4 significant characters, and what it accepts re-encodes to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/base64.h"
#include "vantsdk/vantsdk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);  // stops at an inner NUL as a C text would
    size_t len = std::strlen(text.c_str());
    std::vector<uint8_t> out(vant::base64::decoded_size_bound(len) + 1);
    int32_t n = base64_decode(text.c_str(), out.data());
    if (n < -1 || (n >= 0 && static_cast<size_t>(n) > out.size() - 1)) std::abort();
    if (n > 0) {
        std::vector<char> again(vant::base64::encoded_size(static_cast<uint32_t>(n)) + 1);
        base64_encode(out.data(), static_cast<uint32_t>(n), again.data());
        std::vector<uint8_t> back(static_cast<size_t>(n) + 3);
        if (base64_decode(again.data(), back.data()) != n) std::abort();
        if (std::memcmp(back.data(), out.data(), static_cast<size_t>(n)) != 0) std::abort();
    }
    std::vector<uint8_t> strict(vant::base64::decoded_size_bound(len) + 1);
    int32_t m = vant::base64::decode_strict(text, strict.data());
    if (m >= 0 && m != n) std::abort();  // strict accepts a subset with the same result
    return 0;
}
