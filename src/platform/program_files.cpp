/*
 * Locates the running program's files: the module that holds an address via dladdr, and the
 * executable's folder via the /proc/self/exe link.
 */
#include "platform/program_files.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace vant::platform {

std::string module_file_of(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) != 0 && info.dli_fname != nullptr) return info.dli_fname;
    return {};
}

std::string program_folder() {
    char path[PATH_MAX] = {};
    // One byte is held back and the length n is used directly, since readlink does not append a
    // terminator.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    const std::string p(path, static_cast<size_t>(n));
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

std::string program_path(const std::string& folder, const std::string& name) { return folder + "/" + name; }

}  // namespace vant::platform
