// libravixusb.so: the USB transport. The panel's USB port presents a network
// link, so frames travel over a TCP stream to its address and port through
// the same stream code as the TCP transport. The protocol layer knows this
// link by the name "USB" and applies the USB packet size and pauses itself.
#include "wire/portix_glue.h"

VANT_PORTIX_TRANSPORT("USB", vant::wire::portix::open_tcp)
