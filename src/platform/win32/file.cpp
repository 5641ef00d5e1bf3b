/*
 * Wraps a Windows file handle in File, stored as an intptr_t with -1 meaning closed; value_of maps
 * INVALID_HANDLE_VALUE to -1. Files are opened for reading or created exclusively, read and
 * written in chunks, and closed by close or the destructor. replace_file and remove_file act on
 * paths.
 */
#include "platform/file.h"

#include <windows.h>

namespace vant::platform {
namespace {
HANDLE handle_of(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
intptr_t value_of(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(handle);
}
}  // namespace

// The source is left closed, so its destructor does not close the handle now owned here.
File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // Closes any handle this file held before taking the other's, so that handle is not
        // leaked.
        close();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

File::~File() { close(); }

File File::open_for_reading(const char* path) {
    File file;
    if (path == nullptr) return file;
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open.
    file.handle_ = value_of(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file;
}

File File::create_new(const char* path, CreateResult& result) {
    File file;
    // result starts as failed and becomes exists only for the two already-exists errors, so other
    // failures, such as a missing folder, stay failed.
    result = CreateResult::failed;
    if (path == nullptr) return file;
    file.handle_ = value_of(
        CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.is_open()) {
        result = CreateResult::created;
    } else {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) result = CreateResult::exists;
    }
    return file;
}

bool File::is_open() const { return handle_ != -1; }

std::optional<uint64_t> File::size() const {
    LARGE_INTEGER size{};
    // A pipe, console or other non-disk handle has no size here and gives nullopt.
    if (!is_open() || GetFileType(handle_of(handle_)) != FILE_TYPE_DISK ||
        !GetFileSizeEx(handle_of(handle_), &size) || size.QuadPart < 0)
        return std::nullopt;
    return static_cast<uint64_t>(size.QuadPart);
}

int64_t File::read_some(std::span<uint8_t> buffer) {
    if (!is_open()) return -1;
    // ReadFile takes a 32-bit count; a larger buffer is filled in part.
    const DWORD want = buffer.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(buffer.size());
    DWORD got = 0;
    if (!ReadFile(handle_of(handle_), buffer.data(), want, &got, nullptr)) return -1;
    return static_cast<int64_t>(got);
}

bool File::write_all(std::span<const uint8_t> bytes) {
    if (!is_open()) return false;
    while (!bytes.empty()) {
        const DWORD want = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
        DWORD done = 0;
        // A write that reports zero bytes counts as failure, which keeps the loop from spinning.
        if (!WriteFile(handle_of(handle_), bytes.data(), want, &done, nullptr) || done == 0) return false;
        bytes = bytes.subspan(done);
    }
    return true;
}

bool File::close() {
    if (!is_open()) return true;
    const HANDLE handle = handle_of(handle_);
    // handle_ is reset before CloseHandle, so a failed close still leaves the file closed and a
    // second close returns true.
    handle_ = -1;
    return CloseHandle(handle) != 0;
}

bool replace_file(const char* from, const char* to) {
    return from != nullptr && to != nullptr &&
           MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool remove_file(const char* path) { return path != nullptr && DeleteFileA(path) != 0; }

uint64_t process_id() { return GetCurrentProcessId(); }

}  // namespace vant::platform
