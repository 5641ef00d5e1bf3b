#include <windows.h>

#include <string>

#include "serial_line.h"
#include "wire/link.h"

namespace vant::serial {

vant::wire::io::Handle open_line(const char* path, uint32_t baud, int32_t* error) {
    using vant::wire::io::kNone;
    // "COM1" or "\\.\COM12"; the device namespace prefix reaches ports past COM9.
    std::string name(path);
    if (name.rfind("\\\\.\\", 0) != 0) name = "\\\\.\\" + name;
    HANDLE port = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        *error = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? vant::wire::kWsaHostNotFound
                                                                           : vant::wire::kLinkGone;
        return kNone;
    }
    auto fail = [&] {
        *error = vant::wire::kWsaInvalid;
        CloseHandle(port);
        return kNone;
    };
    // Only a serial port: frames must never be written into some other file.
    if (GetFileType(port) != FILE_TYPE_CHAR) return fail();
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port, &dcb)) return fail();
    dcb.BaudRate = baud;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(port, &dcb)) return fail();
    // Reads return at once with what the driver holds; a write may take the
    // frame's time on the line and a second more.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = baud > 0 ? 10000 / baud + 1 : 1;
    timeouts.WriteTotalTimeoutConstant = 1000;
    if (!SetCommTimeouts(port, &timeouts)) return fail();
    PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR);
    return reinterpret_cast<vant::wire::io::Handle>(port);
}

}  // namespace vant::serial
