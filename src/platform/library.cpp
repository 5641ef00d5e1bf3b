/*
 * Finds and opens shared libraries with the dynamic loader. load_library builds the file name with
 * library_file_name, then tries each search folder in turn, using own_folder to locate the binary
 * this code is linked into. find_symbol and unload_library work on the handle it returns.
 */
#include "platform/library.h"

#include <dlfcn.h>

#include <cctype>
#include <cstdlib>
#include <string>

namespace vant::platform {

std::string library_file_name(std::string_view name) {
    std::string base(name);
    // The suffix test lowercases a copy of the last four characters, so "Net.DLL" becomes
    // "libNet.so" while the rest keeps its case.
    if (base.size() >= 4) {
        std::string tail = base.substr(base.size() - 4);
        for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (tail == ".dll") base.resize(base.size() - 4);
    }
    return "lib" + base + ".so";
}

std::string own_folder() {
    Dl_info info{};
    // dladdr on this function's own address names the file that holds it; an empty result makes
    // load_library skip that folder.
    if (dladdr(reinterpret_cast<void*>(&own_folder), &info) == 0 || info.dli_fname == nullptr) return {};
    std::string path(info.dli_fname);
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// RTLD_NOW resolves all symbols at open, so a missing dependency fails here rather than at a later
// call.
static void* open_file(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

void* load_library(std::string_view name) {
    if (name.empty()) return nullptr;
    if (name.find('/') != std::string_view::npos) return open_file(std::string(name));

    const std::string file = library_file_name(name);
    if (const char* paths = std::getenv("VANTSDK_PLUGIN_PATH")) {
        std::string_view rest(paths);
        while (!rest.empty()) {
            auto colon = rest.find(':');
            // An empty entry, as in "a::b" or a leading colon, is skipped rather than read as the
            // current folder.
            std::string_view folder = rest.substr(0, colon);
            if (!folder.empty()) {
                if (void* module = open_file(std::string(folder) + "/" + file)) return module;
            }
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    if (std::string folder = own_folder(); !folder.empty()) {
        if (void* module = open_file(folder + "/" + file)) return module;
    }
    return open_file(file);
}

void* find_symbol(void* module, const char* symbol) {
    if (module == nullptr || symbol == nullptr) return nullptr;
    return dlsym(module, symbol);
}

void unload_library(void* module) {
    if (module != nullptr) dlclose(module);
}

}  // namespace vant::platform
