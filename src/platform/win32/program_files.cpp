/*
 * Finds the file of the module holding a given address or of the program itself, and builds the
 * path of a program in a folder.
 */
#include "platform/program_files.h"

#include <windows.h>

namespace vant::platform {
namespace {

std::string file_of(HMODULE module) {
    char path[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameA(module, path, sizeof path);
    // A result filling the whole buffer may be cut, so it is treated as failure.
    if (n == 0 || n >= sizeof path) return {};
    return std::string(path, n);
}

}  // namespace

std::string module_file_of(const void* address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module))
        return {};
    return file_of(module);
}

std::string program_folder() {
    const std::string p = file_of(nullptr);
    const auto slash = p.find_last_of("\\/");
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

// Folder "C:\a" and name "tool" give "C:\a\tool.exe".
std::string program_path(const std::string& folder, const std::string& name) { return folder + "\\" + name + ".exe"; }

}  // namespace vant::platform
