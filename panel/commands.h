// The data commands the panel serves, one row each in a table: a new command
// is one handler and one row (commands.cpp). Session opening, authentication
// and the bulk-transfer commands are the session's own (session.cpp); a
// handler sees only the request payload and answers with a Reply that the
// session frames, caches, announces when large and sends.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vantsdk/talven.h"

namespace vant::panel {

class Panel;

enum class Medium { tcp, udp, usb, serial };
const char* medium_name(Medium medium);

struct Reply {
    uint16_t code = CMD_ACK_OK;
    std::vector<uint8_t> data;
    uint32_t delay_ms = 0;  // answer late (a slow operation)
    std::optional<uint32_t> crc;  // CRC-32 of data, when the handler computed it on the way

    static Reply ok(std::vector<uint8_t> data = {});
    static Reply ok_text(std::string_view text);
    static Reply refuse(uint8_t error_byte);
};

struct CommandContext {
    Panel& panel;
    uint32_t session_number;
    Medium medium;
};

using CommandHandler = Reply (*)(CommandContext& context, std::span<const uint8_t> request);

struct CommandSpec {
    uint16_t code;
    const char* name;
    CommandHandler handler;
    // The host reads the reply through its bulk path, so a large reply may
    // be announced (13) and fetched in chunks.
    bool bulk_reply;
};

// The row of a data command, or null.
const CommandSpec* find_command(uint16_t code);
std::span<const CommandSpec> command_table();

// Handlers (params.cpp, control.cpp, tables.cpp, files.cpp, commands.cpp, event_log.cpp).
Reply handle_set_params(CommandContext& context, std::span<const uint8_t> request);  // 3
Reply handle_get_params(CommandContext& context, std::span<const uint8_t> request);  // 4
Reply handle_control(CommandContext& context, std::span<const uint8_t> request);     // 5
Reply handle_get_schema(CommandContext& context, std::span<const uint8_t> request);  // 6
Reply handle_set_data(CommandContext& context, std::span<const uint8_t> request);    // 7
Reply handle_get_data(CommandContext& context, std::span<const uint8_t> request);    // 8
Reply handle_delete_data(CommandContext& context, std::span<const uint8_t> request); // 9
Reply handle_count_data(CommandContext& context, std::span<const uint8_t> request);  // 10
Reply handle_new_record_done(CommandContext& context, std::span<const uint8_t> request);    // 25
Reply handle_new_record_failed(CommandContext& context, std::span<const uint8_t> request);  // 26
Reply handle_set_file(CommandContext& context, std::span<const uint8_t> request);    // 22
Reply handle_get_file(CommandContext& context, std::span<const uint8_t> request);    // 23
Reply handle_get_rtlog(CommandContext& context, std::span<const uint8_t> request);     // 11 (event_log.cpp)
Reply handle_get_rtlog_ext(CommandContext& context, std::span<const uint8_t> request); // 121

}  // namespace vant::panel
