// The debug sink and the trace sink. The library never prints unless the host
// asks: debug texts reach standard error only with VANTSDK_DEBUG=1, traces only
// with VANTSDK_TRACE=1; tests may install a capture for either.
#pragma once
#include <functional>
#include <string>
#include <string_view>

// MinGW's compilers check formats against the system's printf, which lacks
// %zu; the C99 formatter its C++ library links in has it.
#if defined(__MINGW32__)
#define VANT_PRINTF_FORMAT(fmt, first) __attribute__((format(gnu_printf, fmt, first)))
#else
#define VANT_PRINTF_FORMAT(fmt, first) __attribute__((format(printf, fmt, first)))
#endif

namespace vant::platform {

// Writes a debug text (the two texts the system reports to the platform's debug output).
void debug_output(std::string_view text);

// Formats and hands a trace message to the trace sink. Formatting is skipped
// when nothing listens. The values of "passwd=" and "ComPwd=" are masked.
void trace(const char* format, ...) VANT_PRINTF_FORMAT(1, 2);

// True when a trace message would go anywhere.
bool trace_enabled();

// Traces the start of an exported call on a handle, with a number that
// tells the calling threads apart; nothing is computed when nobody listens.
void trace_call(const char* function, const void* handle);

// Masks the value of every passwd= and ComPwd= item (up to the next ',', tab,
// CR or LF) with "***".
std::string mask_secrets(std::string_view text);

using Sink = std::function<void(std::string_view)>;
// Install a capture (tests); an empty function restores the default sink.
void set_debug_sink(Sink sink);
void set_trace_sink(Sink sink);

}  // namespace vant::platform
