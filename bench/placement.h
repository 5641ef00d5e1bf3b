// Where the client and its peers run. On loopback a wake-up of a process
// waiting on another core is charged to the waker; in a virtual machine
// that is an interrupt to an idle virtual CPU, which costs a few times a
// small exchange. Whether the emulator and the bound's server land on the
// client's core or another is the scheduler's choice, and it differed from
// one of them to the other and from run to run: the client's figures
// jumped by a factor of three. Pinning the client, and with it every process
// it starts, to one core gives both sides the same placement and leaves the
// client's own work to be compared. VANT_BENCH_PLACEMENT=free keeps the
// scheduler's choice.
#pragma once
#include <sched.h>

#include <cstdlib>
#include <cstring>

namespace vant::bench {

// Pins this process (and what it starts from now on) to the first core it
// may run on. Returns that core, or -1 when left free.
inline int pin_to_one_core() {
    if (const char* p = std::getenv("VANT_BENCH_PLACEMENT"); p && std::strcmp(p, "free") == 0) return -1;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        return ::sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
    }
    return -1;
}

}  // namespace vant::bench
