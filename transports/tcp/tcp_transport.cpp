// libravixtcp.so: the TCP transport. Frames travel over one TCP connection
// to the panel's address and port; the shared stream link reassembles them
// from split and merged reads.
#include "wire/portix_glue.h"

VANT_PORTIX_TRANSPORT("TCP", vant::wire::portix::open_tcp)
