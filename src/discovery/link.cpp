/*
 * Builds the session records that discovery works with. load_plugin makes one record that loads
 * the transport library and binds its entry points. open_link makes further records that copy
 * those entry points, fill the HandleComm block and open a transport. Every failure sets the
 * protocol last-error code and returns null, so callers read protocol::last_error() for the
 * reason.
 */
#include "discovery/link.h"

#include <new>

#include "common/result_code.h"
#include "discovery/limits.h"
#include "protocol/last_error.h"

namespace vant::discovery {

std::unique_ptr<protocol::Session> load_plugin(const char* library, bool need_init_by_ip) {
    // With nothrow allocation, a failed new yields null instead of throwing, and that is reported
    // as NOT_PARSABLE.
    std::unique_ptr<protocol::Session> record(new (std::nothrow) protocol::Session());
    if (!record) {
        protocol::set_last_error(rc::NOT_PARSABLE);
        return nullptr;
    }
    if (!library || !record->transport_library.load(library)) {
        protocol::set_last_error(rc::LIBRARY_MISSING);
        return nullptr;
    }
    record->entry = protocol::bind_entry_points(record->transport_library);
    // init_by_ip is demanded only when need_init_by_ip is set, because open_link calls it without
    // a null check whenever local_ip is given.
    if (!record->entry.has_exchange() || (need_init_by_ip && !record->entry.init_by_ip)) {
        protocol::set_last_error(rc::ENTRY_POINT_MISSING);
        return nullptr;
    }
    return record;
}

std::unique_ptr<protocol::Session> open_link(const protocol::Session& plugin, BlockValues values,
                                             const char* destination, uint16_t port, const char* local_ip) {
    std::unique_ptr<protocol::Session> link(new (std::nothrow) protocol::Session());
    if (!link) {
        protocol::set_last_error(rc::NOT_PARSABLE);
        return nullptr;
    }
    // Only the bound entry points are copied, so the record holding the loaded library must
    // outlive this link.
    link->entry = plugin.entry;
    link->block.mark_aa = 0xAA;
    link->block.device_address = values.device_address;
    link->block.mark_55 = 0x55;
    link->block.package_size = values.package_size;
    // The time-out field stays 0: every read passes its own.
    link->transport = local_ip ? link->entry.init_by_ip(&link->block, destination, port, 0, local_ip)
                               : link->entry.init(&link->block, destination, port, 0);
    if (!link->transport) {
        protocol::set_last_error(rc::TRANSPORT_INIT);
        return nullptr;
    }
    return link;
}

}  // namespace vant::discovery
