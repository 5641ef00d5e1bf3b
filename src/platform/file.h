// Files on the host system: one open file, and the replace and remove that
// complete or abandon a file written under a temporary name.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vant::platform {

class File {
public:
    enum class CreateResult { created, exists, failed };

    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // Opens an existing regular file for reading; a folder does not open.
    static File open_for_reading(const char* path);
    // Creates a new file for writing; an existing file at path is left alone
    // and reported as exists. The system's default permissions apply.
    static File create_new(const char* path, CreateResult& result);

    bool is_open() const;
    // The size of the file as it is now; empty when it cannot be told.
    std::optional<uint64_t> size() const;
    // Reads what is there up to buffer's size: the count, 0 at the end, -1 on error.
    int64_t read_some(std::span<uint8_t> buffer);
    // Writes every byte or reports false.
    bool write_all(std::span<const uint8_t> bytes);
    // Closes the file; false when the system reports that written data may be lost.
    bool close();

private:
    intptr_t handle_ = -1;
};

// Moves from onto to, replacing a file already there.
bool replace_file(const char* from, const char* to);
// Removes a file; false when it could not be removed.
bool remove_file(const char* path);
// The running process's number (unique among the processes running now).
uint64_t process_id();

}  // namespace vant::platform
