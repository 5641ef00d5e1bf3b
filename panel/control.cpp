// Control commands (5): operation, four parameter bytes, an options text.
// Each is recorded in the store's control log and answered; an operation the
// panel does not have is refused.
#include <chrono>
#include <string>

#include "panel/auth.h"
#include "panel/commands.h"
#include "panel/event_log.h"
#include "panel/log.h"
#include "panel/panel.h"

namespace vant::panel {
namespace {

struct Operation {
    uint8_t code;
    const char* name;
};

// The operations this panel has. 103 is a long one: it answers after
// (first parameter) x 1000 ms, at most 9 s, which is why hosts wait longer for it.
constexpr Operation kOperations[] = {
    {1, "output"},        // p1 door or output, p2 address type, p3 seconds open (255: stay open)
    {2, "cancel-alarm"},
    {3, "restart"},
    {4, "normal-open"},   // p1 door, p2 1 on / 0 off
    {103, "long-operation"},
};
constexpr uint32_t kLongOperationMaxMs = 9000;

}  // namespace

Reply handle_control(CommandContext& context, std::span<const uint8_t> request) {
    if (request.size() < 5) return Reply::refuse(error_byte::kMalformed);
    const Operation* op = nullptr;
    for (const auto& o : kOperations)
        if (o.code == request[0]) op = &o;
    if (!op) {
        log_line("session %u: control operation %u refused", context.session_number, request[0]);
        return Reply::refuse(error_byte::kUnknownOperation);
    }
    ControlRecord record;
    record.at_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    record.session = context.session_number;
    record.operation = request[0];
    for (int i = 0; i < 4; ++i) record.param[i] = request[1 + i];
    std::string options(reinterpret_cast<const char*>(request.data()) + 5, request.size() - 5);
    record.options = options.substr(0, options.find('\0'));
    context.panel.store().record_control(record);
    log_line("session %u: control %s (%u) %u,%u,%u,%u", context.session_number, op->name, record.operation,
             record.param[0], record.param[1], record.param[2], record.param[3]);
    Reply reply = Reply::ok();
    // Output on a door relay: the door opens, and the real-time log shows it.
    if (record.operation == 1 && record.param[1] == 1) context.panel.events().open_door(record.param[0], record.param[2]);
    if (record.operation == 103) reply.delay_ms = std::min<uint32_t>(record.param[0] * 1000u, kLongOperationMaxMs);
    return reply;
}

}  // namespace vant::panel
