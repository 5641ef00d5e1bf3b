/*
 * Checks a file the SDK has already converted: it must end exactly at a record boundary, and every
 * whole record must have been converted. Header parses a backup header through bounds-checked
 * readers that share one cursor, and its end offset is where the records begin. records_cut then
 * divides the remaining bytes by the record size. backup_cut reads the header first and falls back
 * to backup_header_cut's message when the header itself is truncated. An empty string means
 * nothing was found wrong.
 */
#include "offline_check.h"

#include <cstring>

namespace vantctl {
namespace {

// Reads the header of a backup file as the SDK does: name and description
// (a length byte each), the record size (signed 32-bit little-endian), the
// field list (plain: a count and 3 bytes a field; versioned, when the name or
// description holds "\tVer": a 32-bit length and that many bytes).
class Header {
public:
    explicit Header(std::string_view file) : file_(file) {}
    // Returns false as soon as any field runs past the end of the file. The versioned layout is
    // used only when the caller asks for it and the name or description contains the marker;
    // otherwise the plain list is read, with its count taken from a single byte.
    bool read(bool versioned_list) {
        std::string_view name, description;
        uint32_t count = 0;
        if (!text(name) || !text(description) || !i32(record_size_)) return false;
        if (versioned_list && (name.find("\tVer") != std::string_view::npos ||
                               description.find("\tVer") != std::string_view::npos)) {
            int32_t length = 0;
            // A negative length is refused here rather than cast to a huge size_t.
            return i32(length) && length >= 0 && skip(static_cast<size_t>(length));
        }
        return byte(count) && skip(3 * static_cast<size_t>(count));
    }
    size_t end() const { return at_; }
    int32_t record_size() const { return record_size_; }

private:
    bool skip(size_t n) {
        // Compares against the bytes remaining instead of computing at_ + n, so a huge n cannot
        // wrap; at_ never exceeds the size, so the subtraction cannot wrap either.
        if (n > file_.size() - at_) return false;
        at_ += n;
        return true;
    }
    bool byte(uint32_t& v) {
        if (at_ >= file_.size()) return false;
        v = static_cast<unsigned char>(file_[at_++]);
        return true;
    }
    bool text(std::string_view& v) {
        uint32_t n = 0;
        if (!byte(n) || n > file_.size() - at_) return false;
        v = file_.substr(at_, n);
        at_ += n;
        return true;
    }
    bool i32(int32_t& v) {
        if (file_.size() - at_ < 4) return false;
        uint32_t u = 0;
        // Builds the value from the highest byte down, so bytes 10 00 00 00 give 16.
        for (int k = 3; k >= 0; --k) u = (u << 8) | static_cast<unsigned char>(file_[at_ + static_cast<size_t>(k)]);
        at_ += 4;
        // A set high bit yields a negative size, which backup_cut rejects.
        v = static_cast<int32_t>(u);
        return true;
    }

    std::string_view file_;
    size_t at_ = 0;
    int32_t record_size_ = 0;
};

// Example: a body of 50 bytes with 16-byte records gives 3 whole records and 2 bytes left over, so
// the file is reported as cut.
std::string records_cut(uint64_t body, uint64_t record_size, int64_t converted) {
    const uint64_t whole = body / record_size;
    const uint64_t rest = body % record_size;
    if (rest != 0)
        return "the file is cut: it ends " + std::to_string(rest) + " byte(s) into a record of " +
               std::to_string(record_size) + " bytes, after " + std::to_string(whole) +
               " whole record(s); that part record was not converted";
    // A negative converted skips the count check, and a count above the whole records passes.
    if (converted >= 0 && static_cast<uint64_t>(converted) < whole)
        return "only " + std::to_string(converted) + " of the file's " + std::to_string(whole) +
               " record(s) were converted";
    return {};
}

}  // namespace

std::string backup_header_cut(std::string_view file, bool versioned_list) {
    Header header(file);
    if (header.read(versioned_list)) return {};
    return "the file is cut: it ends inside its header (" + std::to_string(file.size()) + " bytes)";
}

std::string backup_cut(std::string_view file, bool versioned_list, int64_t converted) {
    Header header(file);
    if (!header.read(versioned_list)) return backup_header_cut(file, versioned_list);
    // A zero or negative size would divide by zero or wrap once cast in records_cut.
    if (header.record_size() <= 0)
        return "the record size " + std::to_string(header.record_size()) + " in the header is impossible";
    // end() never exceeds the file size, so this subtraction cannot underflow.
    return records_cut(file.size() - header.end(), static_cast<uint64_t>(header.record_size()), converted);
}

std::string event_log_cut(uint64_t size, int64_t converted) { return records_cut(size, kEventLogRecord, converted); }

}  // namespace vantctl
