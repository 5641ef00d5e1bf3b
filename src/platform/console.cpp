/*
 * Tells whether a standard stream is a terminal through isatty, and routes SIGINT and SIGTERM to a
 * handler that only stores true into the host's flag.
 */
#include "platform/console.h"

#include <signal.h>
#include <unistd.h>

namespace vant::platform {
namespace {

std::atomic<bool>* interrupt_flag = nullptr;

extern "C" void on_interrupt(int) {
    if (interrupt_flag != nullptr) interrupt_flag->store(true);
}

}  // namespace

bool is_terminal(StdStream stream) noexcept {
    const int fd = stream == StdStream::input ? STDIN_FILENO : stream == StdStream::output ? STDOUT_FILENO : STDERR_FILENO;
    return ::isatty(fd) != 0;
}

bool catch_interrupts(std::atomic<bool>& flag) noexcept {
    interrupt_flag = &flag;
    struct sigaction action {};
    // With no SA_RESTART, blocking calls interrupted by the signal fail with EINTR.
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

}  // namespace vant::platform
