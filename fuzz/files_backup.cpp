// Backup files through both readings (plain, and plain or versioned) and the
// same bytes as an event-log file. Input: the file's bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "files/backup_file.h"
#include "files/event_log_file.h"

using namespace vant::files;

static void require(bool ok) {
    if (!ok) std::abort();
}

namespace {

constexpr size_t kGuard = 32;
constexpr char kGuardByte = '\x5A';

struct Run {
    int32_t result;
    std::vector<char> area;  // out_size bytes, then the guard
    size_t used;             // the text written (ends at the last byte that is not NUL)
};

template <typename Convert>
Run convert(size_t out_size, Convert c) {
    Run r{0, std::vector<char>(out_size + kGuard, '\0'), 0};
    std::memset(r.area.data() + out_size, kGuardByte, kGuard);
    r.result = c(std::span<char>(r.area.data(), out_size));
    // Nothing at or past out_size.
    for (size_t k = out_size; k < r.area.size(); ++k) require(r.area[k] == kGuardByte);
    r.used = out_size;
    while (r.used > 0 && r.area[r.used - 1] == '\0') --r.used;
    return r;
}

// Lines are written whole: a text that is not empty ends in CR LF (unless a
// name or description holds NUL bytes, which can end the header line).
void check_lines(const Run& r, bool names_hold_nul) {
    if (r.used == 0 || names_hold_nul) return;
    require(r.used >= 2 && r.area[r.used - 2] == '\r' && r.area[r.used - 1] == '\n');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> file(data, size);
    const bool has_nul = std::memchr(data, 0, size) != nullptr;
    // A small area from the first byte, so that the stopping rule is reached.
    const size_t small = size > 0 ? data[0] * 4u : 0;
    for (BackupReading reading : {BackupReading::plain, BackupReading::plain_or_versioned}) {
        const Run large = convert(1 << 16, [&](std::span<char> out) { return backup_file_text(file, out, reading); });
        const Run little = convert(small, [&](std::span<char> out) { return backup_file_text(file, out, reading); });
        require(large.result >= -112);
        check_lines(large, has_nul);
        check_lines(little, has_nul);
        // The smaller area holds a prefix of the same text, and no more lines.
        require(little.used <= large.used);
        require(std::memcmp(little.area.data(), large.area.data(), little.used) == 0);
        if (large.result >= 0 && little.result >= 0) require(little.result <= large.result);
    }
    const Run log = convert(1 << 16, [&](std::span<char> out) { return event_log_text(file, out); });
    require(log.result >= 0 && static_cast<size_t>(log.result) <= size / 16);
    check_lines(log, false);
    return 0;
}
