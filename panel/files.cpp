// Panel files: 23 reads and 22 writes a named file. The request is the
// name's length (one byte), the name, and for 22 the file's bytes.
#include <string>

#include "panel/auth.h"
#include "panel/commands.h"
#include "panel/file_store.h"
#include "panel/generated_files.h"
#include "panel/log.h"
#include "panel/panel.h"

namespace vant::panel {
namespace {

// The final return covers values outside the enumeration.
uint8_t error_of(FileStore::Result r) {
    switch (r) {
        case FileStore::Result::ok: return 0;
        case FileStore::Result::bad_name: return error_byte::kBadFileName;
        case FileStore::Result::not_found: return error_byte::kNoSuchFile;
        case FileStore::Result::too_large: return error_byte::kTooLarge;
        case FileStore::Result::io_error: return error_byte::kStorage;
    }
    return error_byte::kStorage;
}

// The name of a file request, or nullopt when the length byte lies.
std::optional<std::string> request_name(std::span<const uint8_t> request) {
    // The length byte must fit inside the request: {3, 'a', 'b'} claims three name bytes but has
    // two. A zero length gives an empty name, which the store refuses as bad_name.
    if (request.empty() || request.size() < 1u + request[0]) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(request.data()) + 1, request[0]);
}

}  // namespace

Reply handle_get_file(CommandContext& context, std::span<const uint8_t> request) {
    const auto name = request_name(request);
    // A read request must end right after the name.
    if (!name || request.size() != 1u + name->size()) return Reply::refuse(error_byte::kMalformed);
    std::vector<uint8_t> data;
    uint32_t crc = 0;
    auto result = context.panel.files().read(*name, data, &crc);
    // Only a missing stored file falls back to a generated one, so a stored file of the same name
    // wins. A generated reply carries no CRC.
    if (result == FileStore::Result::not_found) {
        if (auto generated = generated_file(context.panel, *name)) {
            log_line("session %u: generated file read, %zu bytes", context.session_number, generated->size());
            return Reply::ok(std::move(*generated));
        }
    }
    if (result != FileStore::Result::ok) {
        log_line("session %u: file read refused (error %u)", context.session_number, error_of(result));
        return Reply::refuse(error_of(result));
    }
    log_line("session %u: file read, %zu bytes", context.session_number, data.size());
    Reply reply = Reply::ok(std::move(data));
    // The CRC computed during the read goes with the reply.
    reply.crc = crc;
    return reply;
}

Reply handle_set_file(CommandContext& context, std::span<const uint8_t> request) {
    const auto name = request_name(request);
    if (!name) return Reply::refuse(error_byte::kMalformed);
    // Everything after the name is the file's content, and it may be empty.
    const auto result = context.panel.files().write(*name, request.subspan(1 + name->size()));
    if (result != FileStore::Result::ok) {
        log_line("session %u: file write refused (error %u)", context.session_number, error_of(result));
        return Reply::refuse(error_of(result));
    }
    log_line("session %u: file written, %zu bytes", context.session_number, request.size() - 1 - name->size());
    return Reply::ok();
}

}  // namespace vant::panel
