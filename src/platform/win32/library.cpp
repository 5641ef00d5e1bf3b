/*
 * Loads DLLs by name or path, looks up their exported symbols and frees them, with handles passed
 * as void* and null on failure. A name with a folder is opened directly. A bare name gets ".dll"
 * and is tried in each folder of VANTSDK_PLUGIN_PATH, then in the folder of the module holding
 * this code, then through the system search. Error boxes are suppressed during each load.
 */
#include "platform/library.h"

#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <string>

namespace vant::platform {
namespace {

// A colon counts as a folder too, so "C:x.dll" is opened as a path.
bool has_folder(std::string_view name) {
    return name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
           name.find(':') != std::string_view::npos;
}

// A path with a folder: the module's own dependencies are looked for in
// that folder first, as for a library beside the program.
void* open_file(const std::string& path) {
    // The old error mode is restored right after the load, whether it succeeded or not.
    const UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = has_folder(path) ? LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)
                                      : LoadLibraryA(path.c_str());
    SetErrorMode(old_mode);
    return reinterpret_cast<void*>(module);
}

}  // namespace

// Any case of a ".dll" ending is replaced: "Foo.DLL" gives "Foo.dll", "foo" gives "foo.dll".
std::string library_file_name(std::string_view name) {
    std::string base(name);
    if (base.size() >= 4) {
        std::string tail = base.substr(base.size() - 4);
        for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (tail == ".dll") base.resize(base.size() - 4);
    }
    return base + ".dll";
}

std::string own_folder() {
    HMODULE self = nullptr;
    // The address of this function names the module that contains this code, which may be a DLL
    // rather than the program.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&own_folder), &self))
        return {};
    std::string path(MAX_PATH, '\0');
    for (;;) {
        const DWORD n = GetModuleFileNameA(self, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        // A result equal to the buffer size means the name was cut, so the buffer is doubled and
        // the call repeated.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        // Doubling stops at 32768 characters; past that the folder is taken as unknown.
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

void* load_library(std::string_view name) {
    if (name.empty()) return nullptr;
    if (has_folder(name)) return open_file(std::string(name));

    const std::string file = library_file_name(name);
    // The plug-in path lists folders separated by ';', as PATH does here.
    if (const char* paths = std::getenv("VANTSDK_PLUGIN_PATH")) {
        std::string_view rest(paths);
        while (!rest.empty()) {
            const auto separator = rest.find(';');
            std::string_view folder = rest.substr(0, separator);
            // Empty entries such as in ";;" are skipped; the first folder where the load succeeds
            // wins.
            if (!folder.empty()) {
                if (void* module = open_file(std::string(folder) + "\\" + file)) return module;
            }
            if (separator == std::string_view::npos) break;
            rest.remove_prefix(separator + 1);
        }
    }
    if (std::string folder = own_folder(); !folder.empty()) {
        if (void* module = open_file(folder + "\\" + file)) return module;
    }
    return open_file(file);
}

void* find_symbol(void* module, const char* symbol) {
    // Null input gives null instead of calling GetProcAddress.
    if (module == nullptr || symbol == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), symbol));
}

void unload_library(void* module) {
    if (module != nullptr) FreeLibrary(static_cast<HMODULE>(module));
}

}  // namespace vant::platform
