// The console of a host program: whether a standard stream is a terminal,
// and the interrupt (Ctrl-C, a request to stop) that ends a long wait.
#pragma once
#include <atomic>

namespace vant::platform {

enum class StdStream { input, output, error };

// True when the stream is an interactive terminal (not a file or a pipe).
bool is_terminal(StdStream stream) noexcept;

// From now on an interrupt or a request to stop sets flag instead of ending
// the program; the flag must live as long as the program. False when the
// system refused the handler.
bool catch_interrupts(std::atomic<bool>& flag) noexcept;

}  // namespace vant::platform
