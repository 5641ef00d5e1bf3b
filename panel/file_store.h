// The panel's named files (commands 22 and 23), kept flat in one folder. A
// name is one path component: it never leaves the folder and never follows a
// link planted there. Writes land whole or not at all (a temporary file
// renamed into place).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vant::panel {

class FileStore {
public:
    // Largest file read or written: the largest write request a host sends.
    static constexpr size_t kMaxFileSize = 32u * 1024 * 1024;

    enum class Result { ok, bad_name, not_found, too_large, io_error };

    // Opens the folder, or creates a private temporary one (mode 0700) when
    // dir is empty; that one is emptied and removed by the destructor.
    // Throws std::runtime_error when the folder cannot be used.
    // Writes larger than max_write bytes are refused (too_large).
    explicit FileStore(const std::string& dir, size_t max_write = kMaxFileSize);
    ~FileStore();
    FileStore(const FileStore&) = delete;
    FileStore& operator=(const FileStore&) = delete;

    const std::string& path() const { return path_; }

    // Reads a whole file; *crc (when given) receives its CRC-32, computed
    // while the bytes are read.
    Result read(std::string_view name, std::vector<uint8_t>& out, uint32_t* crc = nullptr) const;
    Result write(std::string_view name, std::span<const uint8_t> data);

    // A name that stays inside the folder: not empty, not "." or "..", no
    // "/" and no NUL.
    static bool valid_name(std::string_view name);

private:
    std::string path_;
    int dir_fd_ = -1;
    bool owned_ = false;
    size_t max_write_ = kMaxFileSize;
};

}  // namespace vant::panel
