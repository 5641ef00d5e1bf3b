/*
 * Writes contents into a new file in the system temporary folder and returns its path, or an empty
 * string on failure, deleting the file when writing or closing fails.
 */
#include "platform/temp_file.h"

#include <windows.h>

namespace vant::platform {

std::string write_temporary_file(const std::string& prefix, const std::string& contents) {
    char folder[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathA(sizeof folder, folder);
    // A result above MAX_PATH is the size the folder path needs, so the buffer was too small.
    if (n == 0 || n > MAX_PATH) return {};
    // GetTempFileNameA creates the file, empty, under a name no file had.
    char path[MAX_PATH + 1] = {};
    // Only the first three characters of the prefix are used; with 0 the call picks an unused
    // name.
    if (GetTempFileNameA(folder, prefix.substr(0, 3).c_str(), 0, path) == 0) return {};
    // TRUNCATE_EXISTING opens the file just created; share mode 0 keeps others out while writing.
    const HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DeleteFileA(path);
        return {};
    }
    DWORD written = 0;
    const bool ok = WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr) &&
                    written == contents.size();
    const bool closed = CloseHandle(file) != 0;
    if (!ok || !closed) {
        DeleteFileA(path);
        return {};
    }
    return path;
}

void remove_temporary_file(const std::string& path) { DeleteFileA(path.c_str()); }

}  // namespace vant::platform
