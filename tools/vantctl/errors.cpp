#include "errors.h"

#include <string_view>
#include <utility>

#include "vantsdk/vantsdk.h"

namespace vantctl {
namespace {

constexpr std::string_view kUnknown = "unknown result code";
// setip and setpass have no connection text: they read the password.
constexpr const char* kBroadcastPassword =
    "give the panel's current password in VANTCTL_PASSWORD or on the first line of standard input";

// A bulk transfer that broke off: while connecting, the description read.
bool transfer_fault(int32_t code) {
    return code == -4 || code == -5 || code == -9 || code == -109 || code == -116 || code == -117;
}

// The answers a panel gives a broadcast change signed or sealed with a wrong
// password: its error byte as the SDK passes it on (-101, turned into -97 by
// the address change), or a password refusal in either sign.
bool password_refused_by_broadcast(int32_t code) {
    return code == -101 || code == -97 || code == -99 || code == 99 || code == 101;
}

// The code table gives some codes a second meaning that only the broadcast
// changes have ("; from ModifyPassword: ...", "; by broadcast: ..."): away
// from a broadcast that part names a cause that cannot be the one.
std::string without_broadcast_meaning(std::string text) {
    for (const std::string_view mark : {"; from Modify", "; by broadcast"})
        if (const auto at = text.find(mark); at != std::string::npos) text.erase(at);
    return text;
}

std::string sdk_meaning(int32_t code, Doing doing) {
    std::string text = VantErrorText(code);
    if (doing != Doing::Broadcast) text = without_broadcast_meaning(std::move(text));
    // A table operation passes a refusal on as the panel's error number
    // negated: say what the panel meant by it.
    if (text == kUnknown && code < 0 && code > -128) {
        const std::string panel = VantErrorText(-code);
        if (panel.rfind("the panel refused: ", 0) == 0) return panel + " (its error " + std::to_string(-code) + ")";
    }
    return text;
}

}  // namespace

std::string error_message(int32_t code, Doing doing) {
    switch (doing) {
        case Doing::Connecting:
            if (transfer_fault(code)) return "the panel's data description arrived damaged: " + sdk_meaning(code, doing);
            break;
        case Doing::Broadcast:
            if (password_refused_by_broadcast(code))
                return "the panel refused the password (or the request signed with it)";
            if (code == -1) return "the request could not be sent, or the panel refused one of its settings";
            if (code == -2) return "no panel answered the request";
            break;
        case Doing::ReadingFile:
            switch (code) {
                case -101:
                    return "the file's field list holds a field without a name (or with one over 259 characters): "
                           "not a backup file, or a damaged one";
                case -105:
                    return "a length, the header or the field list runs past the end of the file, or a field is "
                           "larger than its type allows: the file is cut or damaged";
                case -107:
                    return "the file's record size or field list is impossible (a record size of 0 or less, fields "
                           "larger than the record, a field text length out of range): not a backup file, or a "
                           "damaged one";
                default: break;
            }
            break;
        case Doing::Exchange: break;
    }
    return sdk_meaning(code, doing);
}

std::string error_advice(int32_t code, Doing doing) {
    switch (doing) {
        case Doing::Connecting:
            if (transfer_fault(code)) return "try again; the link or the panel may be overloaded";
            break;
        case Doing::Broadcast:
            if (password_refused_by_broadcast(code)) return kBroadcastPassword;
            if (code == -1) return "check --ip, --mask and --gateway: the panel takes addresses of its own network";
            if (code == -2)
                return "check that --address is the broadcast address of the panel's network and that the panel "
                       "is on";
            if (code == -13)
                return "a password change goes only to a panel that the search lists as secured and as taking "
                       "password changes";
            // Any other refusal of the password or key: there is no passwd= to check.
            if (code == 13 || code == -98 || code == 98 || code == -120 || code == -14) return kBroadcastPassword;
            break;
        case Doing::ReadingFile:
            if (code == -101 || code == -105 || code == -107)
                return "give a whole table backup file (a panel's <table>.bak or <table>.vbak)";
            break;
        case Doing::Exchange: break;
    }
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
        case -21: return "give each field once, in every row";
        case 22: case -22: return "give a plain file name (no folders, no '..')";
        case 23: case -23: return "check the file name";
        case 24: case -24: return "the panel's storage failed; check the panel";
        case 25: return "check the operation number and its parameters";
        case 28: case -28: return "send less data at once";
        case 30: case 31: case -100: case -101: case -30: case -31:
            return "check the table and field names against 'vantctl table list'";
        case -113: case -114: case -115:
            return "the record block does not fit the schema: give the schema text of the panel it came from";
        case 32: case -32: return "give the table's key field in every row";
        case 33: case -33: return "check the --where conditions";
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
