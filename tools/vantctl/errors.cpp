#include "errors.h"

#include "vantsdk/vantsdk.h"

namespace vantctl {

// One table of meanings, the SDK's own: vantctl prints what VantErrorText says.
std::string error_message(int32_t code) { return VantErrorText(code); }

std::string error_advice(int32_t code) {
    // The link: the socket errors pass up from the transports unchanged.
    if (code == -2 || (code <= -10004 && code >= -11004))
        return "check that the panel is on and reachable and that ipaddress= and port= of the connection text name "
               "it; --timeout MS gives a slow panel longer";
    switch (code) {
        // The panel's own refusals (its error number, positive) and the same negated.
        case 13: case -13: case -99: case 99: case -98: case 98: case -120:
            return "check the password in passwd= of the connection text";
        case -97: case 101: return "the panel refuses sessions from this host; check its settings";
        case -14: return "give the panel's password in VANTCTL_PASSWORD or on standard input";
        case -125: return "set VANTSDK_SITE_KEY to the site's key";
        case 20: return "the panel does not know this command; it may be an older model";
        case 21: return "check the names and values given";
        case 22: case -22: return "give a plain file name (no folders, no '..')";
        case 23: case -23: return "check the file name";
        case 24: case -24: return "the panel's storage failed; check the panel";
        case 25: return "check the operation number and its parameters";
        case 28: case -28: return "send less data at once";
        case 30: case 31: case -100: case -101:
            return "check the table and field names against 'vantctl table list'";
        case -113: case -114: case -115:
            return "the record block does not fit the schema: give the schema text of the panel it came from";
        case 32: return "give the table's key field in every row";
        case 33: return "check the --where conditions";
        case -102: case -103: return "give every row the same fields in the same order";
        case -105: return "check the values against the field types 'vantctl table list' shows";
        case -107: return "try again, or give --timeout a larger value";
        case -112: return "send a shorter text or fewer rows at once";
        case -4: case -5: case -9: case -109: case -116: case -117:
            return "the transfer broke off; try again (the link or the panel may be overloaded)";
        case -201: case -202: case -203:
            return "check that the SDK's transport libraries are installed beside it (or VANTSDK_PLUGIN_PATH)";
        case -207: return "another program or thread is using this connection; try again";
        default: return "";
    }
}

}  // namespace vantctl
