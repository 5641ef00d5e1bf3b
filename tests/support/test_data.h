// Data and folders the tests make: seeded random bytes and private temporary folders.
#pragma once
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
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

// A private folder under the temporary folder, removed with all it holds.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "vant-test") : path_(make_temp_dir(prefix)) {}
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes content, bytes as they are, to a file of the folder; returns its path.
    std::string write(const std::string& name, const std::string& content) const {
        const std::string path = file(name);
        std::ofstream out(path, std::ios::binary);
        out << content;
        if (!out.flush()) throw std::runtime_error("cannot write " + path);
        return path;
    }

private:
    std::string path_;
};

}  // namespace vant::test
