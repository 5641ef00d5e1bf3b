// Data and folders the tests make: seeded random bytes and private temporary folders.
#pragma once
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace vant::test {

// n bytes from a generator seeded with seed: the same bytes on every run.
inline std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    std::mt19937 gen(seed);
    for (auto& b : v) b = static_cast<uint8_t>(gen());
    return v;
}

// A new private folder under the temporary folder, named prefix-XXXXXX.
inline std::string make_temp_dir(const std::string& prefix) {
    std::string t = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
    return t;
}

}  // namespace vant::test
