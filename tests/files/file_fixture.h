// What the file tests share: backup files built byte by byte, an output area
// with a guard past its end, and a private temporary folder.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vantsdk/vantsdk.h"
#include "test_data.h"

namespace vant::test {

// Builds a backup file: name, description, record size, a field list, records.
struct BackupBytes {
    std::vector<uint8_t> bytes;

    BackupBytes& u8(uint32_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    BackupBytes& u16(uint32_t v) { return u8(v & 0xFF).u8(v >> 8); }
    BackupBytes& i32(int64_t v) {
        for (int k = 0; k < 4; ++k) u8(static_cast<uint32_t>(static_cast<uint64_t>(v) >> (8 * k)));
        return *this;
    }
    BackupBytes& raw(const std::string& s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    BackupBytes& raw(const std::vector<uint8_t>& b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    // A length byte and the text.
    BackupBytes& text(const std::string& s) { return u8(static_cast<uint32_t>(s.size())).raw(s); }

    struct Field {
        char type;
        uint32_t size;
    };
    static BackupBytes plain(const std::string& name, const std::string& description, int32_t record_size,
                             const std::vector<Field>& fields) {
        BackupBytes b;
        b.text(name).text(description).i32(record_size).u8(static_cast<uint32_t>(fields.size()));
        for (const auto& f : fields) b.u8(static_cast<uint8_t>(f.type)).u16(f.size);
        return b;
    }
    static BackupBytes versioned(const std::string& name, const std::string& description, int32_t record_size,
                                 const std::string& field_text) {
        BackupBytes b;
        b.text(name).text(description).i32(record_size).i32(static_cast<int64_t>(field_text.size())).raw(field_text);
        return b;
    }
};

// A conversion's result and text; the bytes from out_size on are checked to
// be untouched (guard).
struct Converted {
    int32_t result = 0;
    std::string text;        // up to the last byte written (the area is pre-filled with NUL)
    bool guard_intact = true;
};

template <typename Convert>
Converted convert_into(int32_t out_size, Convert convert) {
    constexpr size_t kGuard = 64;
    std::vector<char> area(static_cast<size_t>(out_size) + kGuard, '\0');
    for (size_t k = static_cast<size_t>(out_size); k < area.size(); ++k) area[k] = '\x5A';
    Converted c;
    c.result = convert(area.data(), out_size);
    for (size_t k = static_cast<size_t>(out_size); k < area.size(); ++k)
        if (area[k] != '\x5A') c.guard_intact = false;
    c.text.assign(area.data(), static_cast<size_t>(out_size));
    c.text.resize(c.text.find_last_not_of('\0') == std::string::npos ? 0 : c.text.find_last_not_of('\0') + 1);
    return c;
}

// A private folder removed with everything in it.
struct TempDir : vant::test::TempFolder {
    TempDir() : TempFolder("vant-files") {}
};

inline std::vector<uint8_t> read_file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vant::test
