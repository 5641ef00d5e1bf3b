/*
 * Maps each data command code to its name, handler and bulk-reply flag in one constant table,
 * which find_command searches and command_table exposes. It also builds the Reply values handlers
 * return and serves the schema command.
 */
#include "panel/commands.h"

#include "panel/auth.h"
#include "panel/panel.h"
#include "vantsdk/talven.h"

namespace vant::panel {
namespace {

// The bulk flag is set only for commands whose replies can be large: schema, data, file and
// real-time log reads.
constexpr CommandSpec kCommands[] = {
    {CMD_SET_PARAM, "set-param", handle_set_params, false},
    {CMD_GET_PARAM, "get-param", handle_get_params, false},
    {CMD_CONTROL, "control", handle_control, false},
    {CMD_GET_DESCRIPTION, "schema", handle_get_schema, true},
    {CMD_SET_DATA, "set-data", handle_set_data, false},
    {CMD_GET_DATA, "get-data", handle_get_data, true},
    {CMD_DELETE_DATA, "delete-data", handle_delete_data, false},
    {CMD_GET_DATA_COUNT, "count-data", handle_count_data, false},
    {CMD_NEW_RECORD_DONE, "new-record-done", handle_new_record_done, false},
    {CMD_NEW_RECORD_FAILED, "new-record-failed", handle_new_record_failed, false},
    {CMD_SET_FILE, "set-file", handle_set_file, false},
    {CMD_GET_FILE, "get-file", handle_get_file, true},
    {CMD_GET_RTLOG, "rtlog", handle_get_rtlog, true},
    {CMD_GET_RTLOG_EXT, "rtlog-ext", handle_get_rtlog_ext, true},
};

}  // namespace

const char* medium_name(Medium medium) {
    switch (medium) {
        case Medium::tcp: return "tcp";
        case Medium::udp: return "udp";
        case Medium::usb: return "usb";
        case Medium::serial: return "serial";
    }
    // Reached only for a value outside the four enumerators.
    return "?";
}

Reply Reply::ok(std::vector<uint8_t> data) {
    Reply r;
    r.data = std::move(data);
    return r;
}

Reply Reply::ok_text(std::string_view text) { return ok(std::vector<uint8_t>(text.begin(), text.end())); }

// A refusal carries the error acknowledgement code with a one-byte payload.
Reply Reply::refuse(uint8_t error_byte) {
    Reply r;
    r.code = CMD_ACK_ERROR;
    r.data = {error_byte};
    return r;
}

// Linear scan; the first row with the code wins, and null means the session has no data handler
// for it.
const CommandSpec* find_command(uint16_t code) {
    for (const auto& c : kCommands)
        if (c.code == code) return &c;
    return nullptr;
}

std::span<const CommandSpec> command_table() { return kCommands; }

Reply handle_get_schema(CommandContext& context, std::span<const uint8_t> request) {
    // The schema request takes no payload; any bytes make it malformed.
    if (!request.empty()) return Reply::refuse(error_byte::kMalformed);
    return Reply::ok_text(context.panel.schema_text());
}

}  // namespace vant::panel
