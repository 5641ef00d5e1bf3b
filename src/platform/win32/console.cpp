#include "platform/console.h"

#include <windows.h>

namespace vant::platform {
namespace {

std::atomic<bool>* interrupt_flag = nullptr;

// Ctrl-C, Ctrl-Break and the console closing: the program stops its wait itself.
BOOL WINAPI on_console_event(DWORD event) {
    if (interrupt_flag == nullptr) return FALSE;
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        interrupt_flag->store(true);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

bool is_terminal(StdStream stream) noexcept {
    const DWORD which = stream == StdStream::input    ? STD_INPUT_HANDLE
                        : stream == StdStream::output ? STD_OUTPUT_HANDLE
                                                      : STD_ERROR_HANDLE;
    const HANDLE handle = GetStdHandle(which);
    DWORD mode = 0;
    // Only a console answers GetConsoleMode; files and pipes do not.
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

bool catch_interrupts(std::atomic<bool>& flag) noexcept {
    interrupt_flag = &flag;
    return SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

}  // namespace vant::platform
