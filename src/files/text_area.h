// The caller's output area of the offline conversions: lines are appended
// whole or not at all, nothing is written at or past its end, and no
// terminator is added.
#pragma once
#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

namespace vant::files {

class TextArea {
public:
    explicit TextArea(std::span<char> area) : area_(area) {}

    size_t used() const { return used_; }
    size_t room() const { return area_.size() - used_; }

    // Appends the text when all of it fits; false (nothing written) otherwise.
    bool append(std::string_view text) {
        if (text.size() > room()) return false;
        if (!text.empty()) std::memcpy(area_.data() + used_, text.data(), text.size());
        used_ += text.size();
        return true;
    }

    // Where a line of at most room() bytes may be formatted in place; commit
    // takes its length once it is complete.
    char* cursor() { return area_.data() + used_; }
    void commit(size_t length) { used_ += length; }

private:
    std::span<char> area_;
    size_t used_ = 0;
};

}  // namespace vant::files
