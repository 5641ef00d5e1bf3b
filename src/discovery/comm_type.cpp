/*
 * Maps a communication-type word to its group by exact, case-sensitive comparison; any other word,
 * "udp" included, is CommGroup::none.
 */
#include "discovery/comm_type.h"

namespace vant::discovery {

CommGroup comm_group(std::string_view word) {
    if (word == "RS232" || word == "RS485" || word == "SerialPort") return CommGroup::serial;
    if (word == "UDP" || word == "Eth" || word == "Ethernet") return CommGroup::ethernet;
    return CommGroup::none;
}

}  // namespace vant::discovery
