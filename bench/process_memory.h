// The benchmark process's resident memory, for the figures that show a cost
// stays flat or grows linearly.
#pragma once
#include <unistd.h>

#include <cstdio>

// Resident set now, in KiB; -1 when it cannot be read.
inline long resident_kib() {
    long pages_total = 0, pages_resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return -1;
    if (std::fscanf(f, "%ld %ld", &pages_total, &pages_resident) != 2) pages_resident = -1;
    std::fclose(f);
    return pages_resident < 0 ? -1 : pages_resident * (sysconf(_SC_PAGESIZE) / 1024);
}
