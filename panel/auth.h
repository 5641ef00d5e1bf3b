// What a session must give to authenticate: the communication password, and
// the comm key derived from it with the same helper as the SDK. Shared by all
// sessions; a "ComPwd" write replaces it for the sessions that follow.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "vantsdk/vantsdk.h"

namespace vant::panel {

// Error numbers of the emulator: the first data byte of a 201 reply, from
// the SDK's one table of codes.
namespace error_byte {
inline constexpr uint8_t kAuthNeeded = VANT_PANEL_AUTH_NEEDED;  // to 118 in comm-key modes; to anything before authentication
inline constexpr uint8_t kUnknownCommand = VANT_PANEL_UNKNOWN_COMMAND;
inline constexpr uint8_t kMalformed = VANT_PANEL_MALFORMED;  // a request too short, too long or not in its format
inline constexpr uint8_t kBadFileName = VANT_PANEL_BAD_FILE_NAME;  // a file name that would leave the files folder
inline constexpr uint8_t kNoSuchFile = VANT_PANEL_NO_SUCH_FILE;
inline constexpr uint8_t kStorage = VANT_PANEL_STORAGE;  // the database or the folder failed
inline constexpr uint8_t kUnknownOperation = VANT_PANEL_UNKNOWN_OPERATION;  // control command with an operation the panel lacks
inline constexpr uint8_t kBulkOrder = VANT_PANEL_BULK_ORDER;  // a chunk, bind or fetch outside a transfer, or out of range
inline constexpr uint8_t kSession = VANT_PANEL_SESSION;  // a SessionID that is not this session's
inline constexpr uint8_t kTooLarge = VANT_PANEL_TOO_LARGE;
inline constexpr uint8_t kChecksum = VANT_PANEL_CHECKSUM;  // an upload whose CRC-32 the host gave does not match
inline constexpr uint8_t kNoTable = VANT_PANEL_NO_TABLE;  // a table id the schema does not have (or the store cannot hold)
inline constexpr uint8_t kNoField = VANT_PANEL_NO_FIELD;  // a field id the table does not have
inline constexpr uint8_t kNoKey = VANT_PANEL_NO_KEY;  // a write to a keyed table without the key field
inline constexpr uint8_t kBadCondition = VANT_PANEL_BAD_CONDITION;  // a read condition the panel cannot apply
inline constexpr uint8_t kUseAreaForm = VANT_PANEL_USE_AREA_FORM;  // comm key refused in this form: authenticate with 123
inline constexpr uint8_t kPasswordRefused = VANT_PANEL_PASSWORD_REFUSED;  // wrong password or key
inline constexpr uint8_t kAreaNeeded = VANT_PANEL_AREA_NEEDED;  // authenticate with the area code (130)
inline constexpr uint8_t kAreaRefused = VANT_PANEL_AREA_REFUSED;  // wrong area code
}  // namespace error_byte

class Credentials {
public:
    // Derives the key of the password; throws std::runtime_error when the
    // security helper fails.
    explicit Credentials(const std::string& password);

    // The plain password as a host sends it (205 path, command 1, 123). After
    // a change in key form, a password whose derived key is the new key.
    bool check_password(std::string_view given) const;
    // The derived key text (derived-key modes).
    bool check_key(std::string_view given) const;

    // A "ComPwd" write. derived_form: the value is already a key text (the
    // panel reports TFEM); otherwise it is a password. Returns false, changing
    // nothing, for a key text that is not one.
    bool change(std::string_view value, bool derived_form);

    // The current key text, to check a signature made with it (discovery).
    std::string key_text() const;

    // The comm key of a password, as RavixUtil_MakeCommKey gives it (empty
    // when the helper fails).
    static std::string make_key(const std::string& password);
    // Whether a text has the form of a comm key.
    static bool is_key_text(std::string_view text);

private:
    mutable std::mutex mutex_;
    std::optional<std::string> password_;  // unknown after a key-form change
    std::string key_;
};

// The parts of an authentication text "commKey=<key>,area=<area>". The key
// may itself hold commas: the last ",area=" ends it.
struct AuthText {
    std::string key;
    std::string area;
};
std::optional<AuthText> parse_auth_text(std::string_view text);

}  // namespace vant::panel
