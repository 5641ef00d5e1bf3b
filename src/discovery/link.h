// The transport side of discovery: the plug-in loaded by discovery itself and
// the records it opens on it. A record is the protocol layer's session record
// with discovery's own HandleComm values; workers each open one of their own
// on the shared library.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "protocol/session.h"

namespace vant::discovery {

// The loaded plug-in. Null (with the protocol last-error code set to -201,
// -202 or -106) when it cannot be used: INIT, CLOSE, SEND and READ are
// required, INITByIP too when need_init_by_ip.
std::unique_ptr<protocol::Session> load_plugin(const char* library, bool need_init_by_ip);

// HandleComm values of a discovery record.
struct BlockValues {
    uint8_t device_address;
    int32_t package_size;
};

// A record on the loaded plug-in with an open transport: PORTIX_INIT when
// local_ip is null, else PORTIX_INITByIP bound to it. Null (last error -203)
// when the transport does not open. The record does not own the library.
std::unique_ptr<protocol::Session> open_link(const protocol::Session& plugin, BlockValues block,
                                             const char* destination, uint16_t port, const char* local_ip);

}  // namespace vant::discovery
