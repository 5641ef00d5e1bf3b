// Re-encoding of the panels' GBK text (Simplified Chinese, the code page 936
// family) for hosts that want UTF-8.
#pragma once
#include <cstddef>
#include <string>

namespace vant::platform {

// GBK bytes to UTF-8. Each byte that does not start a GBK character (or a lead
// byte cut off at the end) becomes one U+FFFD, and the text goes on after it.
std::string gbk_to_utf8(const char* text, size_t length);

}  // namespace vant::platform
