// Writes the pieces of one event line straight into a character area: texts,
// decimals (std::to_chars), two-digit upper-case hex and the device-time text,
// with no allocation and no format string. The caller guarantees room for a
// whole line (kMaxLineLength).
#pragma once
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vant::events {

// The longest line any layout produces (the tagged "realtimelog" line with
// full text fields and the widest numbers is 218 characters).
inline constexpr size_t kMaxLineLength = 256;

class LineWriter {
public:
    explicit LineWriter(char* out) : start_(out), p_(out) {}

    size_t length() const { return static_cast<size_t>(p_ - start_); }

    LineWriter& text(std::string_view s) {
        std::memcpy(p_, s.data(), s.size());
        p_ += s.size();
        return *this;
    }
    template <size_t N>
    LineWriter& lit(const char (&s)[N]) {
        std::memcpy(p_, s, N - 1);
        p_ += N - 1;
        return *this;
    }
    LineWriter& ch(char c) {
        *p_++ = c;
        return *this;
    }
    LineWriter& u32(uint32_t v) {
        if (v < 10) {
            *p_++ = static_cast<char>('0' + v);
            return *this;
        }
        p_ = std::to_chars(p_, p_ + 10, v).ptr;
        return *this;
    }
    LineWriter& u64(uint64_t v) {
        p_ = std::to_chars(p_, p_ + 20, v).ptr;
        return *this;
    }
    LineWriter& i32(int32_t v) {
        p_ = std::to_chars(p_, p_ + 11, v).ptr;
        return *this;
    }
    // A byte as two upper-case hexadecimal digits ("%02X").
    LineWriter& hex2(uint8_t v) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        p_[0] = kDigits[v >> 4];
        p_[1] = kDigits[v & 15];
        p_ += 2;
        return *this;
    }
    // The device-time text, 19 characters for every non-negative time; byte
    // for byte what common/device_time_to_text writes (a negative time's
    // longer text is cut to 19 characters there and here).
    LineWriter& device_time(uint32_t raw);
    LineWriter& crlf() {
        p_[0] = '\r';
        p_[1] = '\n';
        p_ += 2;
        return *this;
    }

private:
    char* start_;
    char* p_;
};

// Decodes a device time and writes "YYYY-MM-DD hh:mm:ss" at out; returns
// the characters written (19, also for negative times whose printf form is
// longer and cut).
size_t write_device_time(uint32_t raw, char* out);

inline LineWriter& LineWriter::device_time(uint32_t raw) {
    p_ += write_device_time(raw, p_);
    return *this;
}

}  // namespace vant::events
