#include "api/description.h"

#include <algorithm>
#include <cstring>

#include "common/key_value.h"
#include "common/option_list.h"
#include "common/result_code.h"
#include "platform/debug.h"

namespace vant::api {

std::string_view kept_description(std::string_view text, std::size_t capacity) {
    if (text.size() <= capacity) return text;
    // A line ends with its '\n': everything up to the last one that fits.
    const std::size_t end = text.substr(0, capacity).rfind('\n');
    return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

namespace {

// The log format and logfmt flag from the first key of each line; a later
// matching line overrides an earlier one.
bool read_log_format(std::string_view text, DeviceHandle& handle) {
    OptionList lines, items;
    if (lines.parse_lines(text) < 0) return false;
    for (int32_t i = 0; i < lines.count(); ++i) {
        if (items.parse(lines.item(i), ",") < 0) return false;
        if (items.count() == 0) continue;
        char key[128];
        if (items.key_at(0, key, sizeof key) <= 0) continue;  // no key, or longer than 127
        if (equals_ignore_case(key, "realtimelog")) {
            handle.log_format = kLogRealtime;
        } else if (equals_ignore_case(key, "accessrtlog")) {
            handle.log_format = kLogAccess;
        } else if (equals_ignore_case(key, "accessrtlog2")) {
            handle.log_format = kLogAccess2;
        } else if (equals_ignore_case(key, "transaction8Bcard")) {
            handle.log_format = kLogTransaction8B;
        }
        if (equals_ignore_case(key, "logfmt")) handle.logfmt_flag = 1;
    }
    return true;
}

}  // namespace

int32_t adopt_description(DeviceHandle& handle, std::string_view text) {
    // The schema is a text: what follows a NUL is not part of it.
    text = text.substr(0, text.find('\0'));
    const std::string_view kept = kept_description(text, kDescriptionCapacity);
    if (kept.empty() && !text.empty()) {
        platform::trace("ConnectExt: no whole line of the description (%zu bytes) fits its %d-byte area\r\n",
                        text.size(), kDescriptionCapacity);
        return rc::TOO_LONG;
    }
    if (kept.size() < text.size())
        platform::trace("ConnectExt: description of %zu bytes kept as its first %zu bytes of whole lines\r\n",
                        text.size(), kept.size());
    std::memcpy(handle.description, kept.data(), kept.size());
    handle.description[kept.size()] = '\0';
    handle.description_length = static_cast<int32_t>(kept.size());
    handle.log_format = kLogNone;
    handle.logfmt_flag = 0;
    if (!read_log_format(text, handle)) return rc::NOT_PARSABLE;
    return 0;
}

}  // namespace vant::api
