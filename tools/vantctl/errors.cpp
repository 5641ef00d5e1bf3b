/*
 * Turns an SDK result code into the message and the advice vantctl prints, with the wording chosen
 * by what the command was doing. error_message and error_advice work the same way. Each first
 * tries the special cases of the given Doing. error_message then falls back to sdk_meaning.
 * error_advice falls back to the link errors and then a switch by code. sdk_meaning takes the
 * SDK's own text, drops clauses that belong only to broadcasts, and turns a negated panel error
 * back into the panel's refusal. No state is kept between calls; only the constant texts below are
 * shared.
 */
#include "errors.h"

#include <string_view>
#include <utility>

#include "vantsdk/vantsdk.h"

namespace vantctl {
namespace {

// sdk_meaning compares the SDK's text with this exactly, and only on a match does it try the
// negated code as a panel error.
constexpr std::string_view kUnknown = "unknown result code";
// setip and setpass have no connection text: they read the password.
constexpr const char* kBroadcastPassword =
    "give the panel's current password in VANTCTL_PASSWORD or on the first line of standard input";

// A bulk transfer that broke off: while connecting, the description read.
bool transfer_fault(int32_t code) {
    // These are the same six codes as the transfer case in error_advice's switch by code. While
    // connecting, error_message and error_advice use this test to answer them first, with wording
    // about the damaged description.
    return code == VANT_E_DECOMPRESS || code == VANT_E_DATA_TOO_LONG || code == VANT_E_CRC_MISMATCH || code == VANT_E_BAD_CHUNK_OFFSET || code == VANT_E_CHUNK_REFUSED || code == VANT_E_BULK_MALFORMED;
}

// The answers a panel gives a broadcast change signed or sealed with a wrong
// password: its error byte as the SDK passes it on (-101, turned into -97 by
// the address change), or a password refusal in either sign.
bool password_refused_by_broadcast(int32_t code) {
    // VANT_E_UNKNOWN_FIELD is in this list because a broadcast answer carries the panel's refusal
    // in it. Only the Broadcast cases call this test, so in a table request the code keeps its
    // unknown-field meaning.
    return code == VANT_E_UNKNOWN_FIELD || code == VANT_E_DEVICE_101 || code == VANT_E_PASSWORD_REFUSED || code == VANT_PANEL_PASSWORD_REFUSED || code == VANT_PANEL_SESSION_REFUSED;
}

// The code table gives some codes a second meaning that only the broadcast
// changes have ("; from ModifyPassword: ...", "; by broadcast: ..."): away
// from a broadcast that part names a cause that cannot be the one.
std::string without_broadcast_meaning(std::string text) {
    // Each mark cuts the text from where it begins to the end. The two marks are tried in turn, so
    // "X; from ModifyPassword: Y; by broadcast: Z" ends as "X".
    for (const std::string_view mark : {"; from Modify", "; by broadcast"})
        if (const auto at = text.find(mark); at != std::string::npos) text.erase(at);
    return text;
}

std::string sdk_meaning(int32_t code, Doing doing) {
    std::string text = VantErrorText(code);
    // A broadcast keeps the whole text, because there the second meaning may be the right one.
    if (doing != Doing::Broadcast) text = without_broadcast_meaning(std::move(text));
    // A table operation passes a refusal on as the panel's error number
    // negated: say what the panel meant by it.
    if (text == kUnknown && code < 0 && code > -128) {
        // This is reached only for an unknown code from -1 to -127. Code -5, for example, looks up
        // the text of 5.
        const std::string panel = VantErrorText(-code);
        // The rfind at position 0 is a prefix test. Code -5 whose text for 5 begins "the panel
        // refused: " gives that text plus " (its error 5)". Any other text leaves the unknown-code
        // text in place.
        if (panel.rfind("the panel refused: ", 0) == 0) return panel + " (its error " + std::to_string(-code) + ")";
    }
    return text;
}

}  // namespace

// Each case either returns its own wording or breaks to sdk_meaning with the same Doing. Exchange
// has no special cases.
std::string error_message(int32_t code, Doing doing) {
    switch (doing) {
        case Doing::Connecting:
            if (transfer_fault(code)) return "the panel's data description arrived damaged: " + sdk_meaning(code, doing);
            break;
        case Doing::Broadcast:
            if (password_refused_by_broadcast(code))
                return "the panel refused the password (or the request signed with it)";
            // Inside a broadcast, -1 is read as a failed send or a refused setting. Everywhere
            // else it goes to sdk_meaning.
            if (code == -1) return "the request could not be sent, or the panel refused one of its settings";
            if (code == VANT_E_NO_ANSWER) return "no panel answered the request";
            break;
        case Doing::ReadingFile:
            // Offline, these three codes mean the file is damaged, so the SDK's wording about an
            // online exchange is replaced.
            switch (code) {
                case VANT_E_UNKNOWN_FIELD:
                    return "the file's field list holds a field without a name (or with one over 259 characters): "
                           "not a backup file, or a damaged one";
                case VANT_E_BAD_VALUE:
                    return "a length, the header or the field list runs past the end of the file, or a field is "
                           "larger than its type allows: the file is cut or damaged";
                case VANT_E_NO_DESCRIPTION:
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

// Empty means there is no advice to give. The Doing cases come first, so the same code can get
// different advice. VANT_E_UNKNOWN_FIELD gets the password advice in a broadcast, the backup-file
// advice offline, and the table-list check otherwise.
std::string error_advice(int32_t code, Doing doing) {
    switch (doing) {
        case Doing::Connecting:
            if (transfer_fault(code)) return "try again; the link or the panel may be overloaded";
            break;
        case Doing::Broadcast:
            // A broadcast has no connection text, so this advice names the password sources and
            // not passwd=.
            if (password_refused_by_broadcast(code)) return kBroadcastPassword;
            if (code == -1) return "check --ip, --mask and --gateway: the panel takes addresses of its own network";
            if (code == VANT_E_NO_ANSWER)
                return "check that --address is the broadcast address of the panel's network and that the panel "
                       "is on";
            if (code == VANT_E_DERIVED_KEY_REQUIRED)
                return "a password change goes only to a panel that the search lists as secured and as taking "
                       "password changes";
            // Any other refusal of the password or key: there is no passwd= to check.
            if (code == VANT_PANEL_AUTH_NEEDED || code == VANT_E_KEY_FORM_REFUSED || code == VANT_PANEL_USE_AREA_FORM || code == VANT_E_COMM_KEY || code == VANT_E_PASSWORD_MISSING) return kBroadcastPassword;
            break;
        case Doing::ReadingFile:
            // These are the same three codes that error_message explains as a damaged file.
            if (code == VANT_E_UNKNOWN_FIELD || code == VANT_E_BAD_VALUE || code == VANT_E_NO_DESCRIPTION)
                return "give a whole table backup file (a panel's <table>.bak or <table>.vbak)";
            break;
        case Doing::Exchange: break;
    }
    // The link: the socket errors pass up from the transports unchanged.
    if (code == VANT_E_NO_ANSWER || (code <= VANT_SOCKET_ERROR_HIGH && code >= VANT_SOCKET_ERROR_LOW))
        return "check that the panel is on and reachable and that ipaddress= and port= of the connection text name "
               "it; --timeout MS gives a slow panel longer";
    // Only codes that no Doing case returned for reach this switch.
    switch (code) {
        // The panel's own refusals (its error number, positive) and the same negated.
        case VANT_PANEL_AUTH_NEEDED: case VANT_E_DERIVED_KEY_REQUIRED: case VANT_E_PASSWORD_REFUSED: case VANT_PANEL_PASSWORD_REFUSED: case VANT_E_KEY_FORM_REFUSED: case VANT_PANEL_USE_AREA_FORM: case VANT_E_COMM_KEY:
            // The connection text's passwd= is named here because, outside a broadcast, a password
            // comes from the connection text.
            return "check the password in passwd= of the connection text";
        case VANT_E_DEVICE_101: case VANT_PANEL_SESSION_REFUSED: return "the panel refuses sessions from this host; check its settings";
        case VANT_E_PASSWORD_MISSING: return "give the panel's password in VANTCTL_PASSWORD or on standard input";
        case VANT_E_DISCOVERY_SECURITY: return "set VANTSDK_SITE_KEY to the site's key";
        case VANT_PANEL_UNKNOWN_COMMAND: return "the panel does not know this command; it may be an older model";
        case VANT_PANEL_MALFORMED: return "check the names and values given";
        case VANT_E_REQUEST_MALFORMED: return "give each field once, in every row";
        // Both signs are listed because a table operation passes the panel's refusal on negated.
        case VANT_PANEL_BAD_FILE_NAME: case -VANT_PANEL_BAD_FILE_NAME: return "give a plain file name (no folders, no '..')";
        case VANT_PANEL_NO_SUCH_FILE: case -VANT_PANEL_NO_SUCH_FILE: return "check the file name";
        case VANT_PANEL_STORAGE: case -VANT_PANEL_STORAGE: return "the panel's storage failed; check the panel";
        case VANT_PANEL_UNKNOWN_OPERATION: return "check the operation number and its parameters";
        case VANT_PANEL_TOO_LARGE: case -VANT_PANEL_TOO_LARGE: return "send less data at once";
        case VANT_PANEL_NO_TABLE: case VANT_PANEL_NO_FIELD: case VANT_E_MISSING_ARGUMENT: case VANT_E_UNKNOWN_FIELD: case -VANT_PANEL_NO_TABLE: case -VANT_PANEL_NO_FIELD:
            return "check the table and field names against 'vantctl table list'";
        case VANT_E_UNKNOWN_TABLE_ID: case VANT_E_NO_FIELDS: case VANT_E_UNKNOWN_FIELD_ID:
            return "the record block does not fit the schema: give the schema text of the panel it came from";
        case VANT_PANEL_NO_KEY: case VANT_E_KEY_FIELD_MISSING: return "give the table's key field in every row";
        case VANT_PANEL_BAD_CONDITION: case -VANT_PANEL_BAD_CONDITION: return "check the --where conditions";
        case VANT_E_ITEM_COUNT: case VANT_E_ITEM_NAME: return "give every row the same fields in the same order";
        case VANT_E_BAD_VALUE: return "check the values against the field types 'vantctl table list' shows";
        case VANT_E_NO_DESCRIPTION: return "try again, or give --timeout a larger value";
        case VANT_E_TOO_LONG: return "send a shorter text or fewer rows at once";
        // While connecting these codes were already answered by the transfer_fault case. Here they
        // get the general transfer advice.
        case VANT_E_DECOMPRESS: case VANT_E_DATA_TOO_LONG: case VANT_E_CRC_MISMATCH: case VANT_E_BAD_CHUNK_OFFSET: case VANT_E_CHUNK_REFUSED: case VANT_E_BULK_MALFORMED:
            return "the transfer broke off; try again (the link or the panel may be overloaded)";
        case VANT_E_LIBRARY_MISSING: case VANT_E_ENTRY_POINT_MISSING: case VANT_E_TRANSPORT_INIT:
            return "check that the SDK's transport libraries are installed beside it (or VANTSDK_PLUGIN_PATH)";
        case VANT_E_HANDLE_BUSY: return "another program or thread is using this connection; try again";
        // There is nothing better to say than the meaning, so no advice line is printed.
        default: return "";
    }
}

}  // namespace vantctl
