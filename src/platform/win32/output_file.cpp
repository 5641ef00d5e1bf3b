#include "platform/output_file.h"

#include <atomic>

#include "platform/file.h"

namespace vant::platform {
namespace {

// A new file next to path, so that the replace stays within one volume.
File create_temporary(const std::string& path, std::string& temporary) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary = path + ".part-" + std::to_string(process_id()) + "-" + std::to_string(counter++);
        File::CreateResult result{};
        File file = File::create_new(temporary.c_str(), result);
        if (result != File::CreateResult::exists) return file;
    }
    return File();
}

}  // namespace

// Windows has no FIFOs or device paths a user would name here: the file is
// written under a temporary name and moved into place whole.
bool write_output_file(const std::string& path, const ByteSource& source, std::string& error) {
    std::string temporary;
    File file = create_temporary(path, temporary);
    if (!file.is_open()) {
        error = path + ": cannot create a file beside it";
        return false;
    }
    bool ok = false;
    try {
        ok = source([&file](std::span<const uint8_t> bytes) { return file.write_all(bytes); });
    } catch (...) {
        ok = false;
    }
    if (!file.close()) ok = false;
    if (ok && replace_file(temporary.c_str(), path.c_str())) return true;
    remove_file(temporary.c_str());
    error = path + (ok ? ": cannot put the written file in place" : ": cannot write the file");
    return false;
}

bool write_output_file(const std::string& path, std::span<const uint8_t> bytes, std::string& error) {
    return write_output_file(path, [bytes](const ByteSink& write) { return write(bytes); }, error);
}

}  // namespace vant::platform
