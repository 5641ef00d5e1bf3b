#include "errors.h"

namespace vantctl {

std::string error_message(int32_t code) {
    switch (code) {
        case 0: return "success";
        case -1: return "the panel refused the request";
        case -2: return "no answer from the panel (unreachable, refused or timed out)";
        case -3: return "out of memory";
        case -4: return "decompression of the panel's reply failed";
        case -5: return "the panel sent more data than it announced";
        case -9: return "checksum mismatch in a bulk transfer";
        case -11: return "refused: this panel takes a new password only through the password command";
        case -13: return "the panel requires a derived-key login; or, by broadcast, a secured panel's request holds ComPwd=, a request without MAC=, or a password change for a panel not listed as taking one";
        case -14: return "the panel is secured: a password is needed";
        case -97: return "the panel refused the session (device error 101)";
        case -98: return "the panel refused the comm key";
        case -100: return "missing argument, or unknown table";
        case -101: return "unknown field name";
        case -102: return "a record line names a field that the first line does not";
        case -103: return "a record line has a field without a value";
        case -105: return "malformed record data";
        case -106: return "out of memory, or a text that cannot be parsed";
        case -107: return "the panel's data description could not be read";
        case -108: return "unknown option";
        case -109: return "the panel answered a chunk request for the wrong offset";
        case -112: return "a buffer or text is too small or too long";
        case -113: return "unknown table id in a record block";
        case -115: return "unknown field id in a record block";
        case -116: return "the panel refused a chunk request";
        case -125: return "the security helper could not sign or encrypt the request (is VANTSDK_SITE_KEY set?)";
        case -201: return "a transport or helper library could not be loaded";
        case -202: return "a transport library lacks an entry point";
        case -203: return "the transport could not be opened";
        case -206: return "no connection (null or closed handle)";
        case -207: return "the connection is busy (lock not obtained within 15 s)";
        default: break;
    }
    switch (code) {
        case -10053: return "cannot reach the panel: connection aborted";
        case -10054: return "cannot reach the panel: connection reset";
        case -10060: return "cannot reach the panel: timed out";
        case -10061: return "cannot reach the panel: connection refused";
        case -10065: return "cannot reach the panel: host unreachable";
        default: break;
    }
    if (code <= -10004 && code >= -11004) return "cannot reach the panel: socket error " + std::to_string(code);
    if (code < 0) return "error " + std::to_string(code) + " reported by the panel or the SDK";
    return "result " + std::to_string(code);
}

}  // namespace vantctl
