#include "files/file_transfer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "common/result_code.h"
#include "files/host_file.h"
#include "protocol/bulk.h"
#include "protocol/limits.h"
#include "vantsdk/talven.h"

namespace vant::files {
namespace {

// Reply area of a write: an acknowledgement or an error byte.
constexpr size_t kWriteReplyArea = 64;

void put_request(uint8_t* at, std::string_view name) {
    at[0] = static_cast<uint8_t>(name.size());
    if (!name.empty()) std::memcpy(at + 1, name.data(), name.size());
}

}  // namespace

int32_t read_file(protocol::Session& session, std::string_view name, std::span<uint8_t> area, int32_t& received,
                  int32_t timeout_ms) {
    if (name.size() > kMaxFileName) return rc::TOO_LONG;
    const size_t capacity = std::min<size_t>(area.size(), INT32_MAX);
    const size_t request_length = name.size() + 1;
    if (capacity < request_length) return rc::TOO_LONG;

    // The request stands at the start of the caller's area, where the reply
    // then lands; a reply longer than the area gives -112 from the read and
    // never reaches the area cut.
    put_request(area.data(), name);
    uint16_t command = kCmdGetFile;
    int32_t length = static_cast<int32_t>(capacity);
    int32_t result = protocol::read_command_data(session, command, area.data(), length,
                                                 static_cast<int32_t>(request_length), timeout_ms);
    result = refusal_checked(result, command, CMD_ACK_OK);
    if (result < 0) return result;
    if (length < 0 || static_cast<size_t>(length) > capacity) return rc::TOO_LONG;
    received = length;
    return result;
}

int32_t read_file_to_path(protocol::Session& session, std::string_view name, const char* path, int32_t timeout_ms) {
    std::vector<uint8_t> area;
    try {
        area.assign(kPathReadArea, 0);
    } catch (const std::bad_alloc&) {
        return rc::NOT_PARSABLE;
    }
    int32_t received = 0;
    const int32_t result = read_file(session, name, area, received, timeout_ms);
    if (result < 0) return result;
    if (!write_whole_file(path, std::span<const uint8_t>(area.data(), static_cast<size_t>(received))))
        return rc::REFUSED;  // -1: the host file could not be written
    return result;
}

int32_t write_file(protocol::Session& session, std::string_view name, std::span<const uint8_t> data,
                   int32_t timeout_ms) {
    if (name.size() > kMaxFileName) return rc::TOO_LONG;
    const int64_t request_length = static_cast<int64_t>(name.size()) + 1 + static_cast<int64_t>(data.size());
    if (request_length > kMaxWriteRequest) return rc::TOO_LONG;
    // The request is the length byte and name, then the caller's bytes as
    // they lie: a large file goes out chunk by chunk without a whole copy.
    uint8_t head[kMaxFileName + 1];
    put_request(head, name);
    const protocol::RequestParts request{{head, name.size() + 1}, data};
    uint16_t command = kCmdSetFile;
    // A one-packet write's reply comes back over the request, after a
    // session header: room for both, however short the request.
    const int32_t result = protocol::send_command_parts(session, command, request,
                                                        static_cast<int32_t>(kWriteReplyArea), timeout_ms);
    return refusal_checked(result, command, CMD_ACK_OK);
}

}  // namespace vant::files
