#include "platform/charset.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace vant::platform {

std::string gbk_to_utf8(const char* text, size_t length) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(text, length);
    out.resize(length * 3 + 16);
    char* in = const_cast<char*>(text);
    size_t in_left = length;
    size_t done = 0;
    while (in_left > 0) {
        char* dst = out.data() + done;
        size_t dst_left = out.size() - done;
        const size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
        done = out.size() - dst_left;
        if (rc != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
        } else {
            // Not GBK (EILSEQ) or cut short at the end (EINVAL): one
            // replacement character for the byte, then go on after it.
            if (out.size() - done < 3) out.resize(out.size() * 2);
            std::memcpy(out.data() + done, kReplacement, 3);
            done += 3;
            ++in;
            --in_left;
        }
    }
    iconv_close(cd);
    out.resize(done);
    return out;
}

}  // namespace vant::platform
