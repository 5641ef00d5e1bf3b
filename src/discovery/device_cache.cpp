/*
 * Holds the process-wide device cache as a map from MAC text to entry behind one mutex; every
 * function takes that lock, and cache_find returns a copy, so callers never hold a reference into
 * the map.
 */
#include "discovery/device_cache.h"

#include <map>
#include <mutex>

namespace vant::discovery {
namespace {

struct Cache {
    std::mutex mutex;
    std::map<std::string, CachedDevice, std::less<>> entries;
};

// Never destroyed: workers of a search may still run while the process ends.
Cache& cache() {
    // Allocated on first use and never freed, so workers still running at exit find it alive.
    static auto* c = new Cache();
    return *c;
}

}  // namespace

void cache_store(CachedDevice device) {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    std::string key = device.mac;
    c.entries.insert_or_assign(std::move(key), std::move(device));
}

std::optional<CachedDevice> cache_find(std::string_view mac) {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    const auto it = c.entries.find(mac);
    if (it == c.entries.end()) return std::nullopt;
    return it->second;
}

void cache_clear() {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    c.entries.clear();
}

std::size_t cache_size() {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    return c.entries.size();
}

}  // namespace vant::discovery
