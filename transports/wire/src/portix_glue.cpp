#include "wire/portix_glue.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace vant::wire::portix {
namespace {

struct Entry {
    std::unique_ptr<Link> link;
    std::mutex use;             // one call at a time on a link
    std::vector<uint8_t> out;   // the frame being sent, reused
    // Set when CLOSE or a later INIT let go of the link: a direct reference
    // (LINK) may keep the entry alive, but its calls then find the link gone.
    std::atomic<bool> closed{false};
};

// What PORTIX_LINK hands out: the entry itself, held until UNLINK.
struct Direct {
    std::shared_ptr<Entry> entry;
};

// Failures of INIT kept for ERROR; bounded so that blocks that failed and
// were freed cannot pile up.
constexpr std::size_t kMaxRememberedErrors = 1024;

struct Registry {
    std::mutex lock;
    std::unordered_map<const HandleComm*, std::shared_ptr<Entry>> by_block;
    std::unordered_map<uintptr_t, std::shared_ptr<Entry>> by_handle;
    std::unordered_map<const HandleComm*, uintptr_t> handle_of_block;
    std::unordered_map<const HandleComm*, int32_t> errors;
    uintptr_t next_handle = 0x1000;
};

Registry& registry() {
    static Registry r;
    return r;
}

std::shared_ptr<Entry> find(const HandleComm* block) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    auto it = r.by_block.find(block);
    return it == r.by_block.end() ? nullptr : it->second;
}

std::shared_ptr<Entry> find_handle(void* handle) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    auto it = r.by_handle.find(reinterpret_cast<uintptr_t>(handle));
    return it == r.by_handle.end() ? nullptr : it->second;
}

void remember_error(const HandleComm* block, int32_t code) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    if (r.errors.size() >= kMaxRememberedErrors && !r.errors.contains(block)) r.errors.erase(r.errors.begin());
    r.errors[block] = code;
}

Clock::time_point deadline_after(int32_t timeout_ms) {
    const auto now = Clock::now();
    return timeout_ms > 0 ? now + std::chrono::milliseconds(timeout_ms) : now;
}

}  // namespace

void* open(HandleComm* block, const Opener& opener) noexcept {
    if (!block) return nullptr;
    try {
        int32_t error = 0;
        auto link = opener(&error);
        if (!link) {
            remember_error(block, error < 0 ? error : kLinkGone);
            return nullptr;
        }
        auto entry = std::make_shared<Entry>();
        entry->link = std::move(link);
        std::shared_ptr<Entry> replaced;  // released after the lock, closing its medium
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        const uintptr_t handle = r.next_handle;
        r.next_handle += 0x10;
        if (auto old = r.handle_of_block.find(block); old != r.handle_of_block.end()) {
            replaced = r.by_handle[old->second];
            r.by_handle.erase(old->second);
            if (replaced) replaced->closed.store(true, std::memory_order_relaxed);
        }
        r.by_block[block] = entry;
        r.by_handle[handle] = entry;
        r.handle_of_block[block] = handle;
        r.errors.erase(block);
        return reinterpret_cast<void*>(handle);
    } catch (...) {
        try {
            remember_error(block, kWsaNoBuffers);
        } catch (...) {
        }
        return nullptr;
    }
}

void close(void* handle) noexcept {
    if (!handle) return;
    std::shared_ptr<Entry> entry;
    Registry& r = registry();
    {
        std::lock_guard guard(r.lock);
        auto it = r.by_handle.find(reinterpret_cast<uintptr_t>(handle));
        if (it == r.by_handle.end()) return;
        entry = std::move(it->second);
        r.by_handle.erase(it);
        entry->closed.store(true, std::memory_order_relaxed);
        for (auto b = r.handle_of_block.begin(); b != r.handle_of_block.end(); ++b) {
            if (b->second == reinterpret_cast<uintptr_t>(handle)) {
                r.by_block.erase(b->first);
                r.handle_of_block.erase(b);
                break;
            }
        }
    }
    // The medium closes when the last user of the entry lets go of it.
}

namespace {

// The bodies of SEND, READ and FLUSH once the entry is known, found by the
// block's address or held directly; entry is null when the link is gone.
int32_t send_on(Entry* entry, HandleComm* block, uint16_t command, const uint8_t* payload, int32_t length,
                const uint8_t* session_header) noexcept {
    if (!block) return kWsaFault;
    if (length < 0) return kWsaInvalid;
    if (length > 0 && !payload) return kWsaFault;
    try {
        if (!entry || entry->closed.load(std::memory_order_relaxed)) return kLinkGone;
        std::optional<SessionHeader> session;
        if (session_header)
            session = SessionHeader::from_bytes(std::span<const uint8_t, kSessionHeaderSize>(session_header, kSessionHeaderSize));
        const auto size = static_cast<std::size_t>(length);
        std::lock_guard use(entry->use);
        if (size > kMaxPayload || frame_size(size, session.has_value()) > entry->link->max_frame())
            return kWsaMessageSize;
        entry->out.clear();
        encode_frame(entry->out, command, std::span<const uint8_t>(payload, size), session,
                     entry->link->frame_address());
        const int32_t timeout = block->timeout_ms > 0 ? block->timeout_ms : kDefaultSendTimeoutMs;
        return entry->link->send(entry->out, deadline_after(timeout));
    } catch (...) {
        return kWsaNoBuffers;
    }
}

int32_t read_on(Entry* entry, HandleComm* block, int32_t* reply_command, uint8_t* buffer, int32_t* length,
                int32_t timeout_ms, char* sender, uint32_t* stored_crc) noexcept {
    const std::size_t capacity = (buffer && length && *length > 0) ? static_cast<std::size_t>(*length) : 0;
    if (length) *length = 0;
    if (sender) sender[0] = '\0';
    if (!block) return kWsaFault;
    try {
        if (!entry || entry->closed.load(std::memory_order_relaxed)) return kLinkGone;
        Link::Stored frame;
        std::string from;
        int32_t result;
        {
            // The session header first, then the data, both cut at the
            // capacity; the frame itself is consumed whole either way.
            std::lock_guard use(entry->use);
            const auto deadline = deadline_after(timeout_ms);
            // While the session uses headers, a frame without one answers no
            // request of it (its first data bytes would be taken for the
            // identifiers): it is dropped like a stale reply.
            do {
                result = entry->link->receive_into(std::span<uint8_t>(buffer, capacity), frame,
                                                   sender ? &from : nullptr, deadline);
            } while (result > 0 && block->session_flag == 1 && !frame.with_session);
        }
        if (result <= 0) return result;
        if (reply_command) *reply_command = static_cast<int32_t>(frame.code);
        if (length) *length = static_cast<int32_t>(frame.stored);
        if (stored_crc) *stored_crc = frame.stored_crc;
        if (sender) {
            const std::size_t n = std::min(from.size(), static_cast<std::size_t>(PORTIX_SENDER_SIZE - 1));
            std::memcpy(sender, from.data(), n);
            sender[n] = '\0';
        }
        return static_cast<int32_t>(frame.wire_size);
    } catch (...) {
        return kWsaNoBuffers;
    }
}

int32_t flush_on(Entry* entry, HandleComm* block) noexcept {
    if (!entry || !block || entry->closed.load(std::memory_order_relaxed)) return 0;
    try {
        std::lock_guard use(entry->use);
        // Replies without a session header carry no ReplayID that could
        // tell a late one from the answer: before such an exchange the
        // link is always drained.
        if (block->session_flag == 1)
            entry->link->discard_stale_input();
        else
            entry->link->discard_input();
    } catch (...) {
    }
    return 0;
}

Entry* direct_entry(void* link) { return link ? static_cast<Direct*>(link)->entry.get() : nullptr; }

}  // namespace

int32_t send(HandleComm* block, uint16_t command, const uint8_t* payload, int32_t length,
             const uint8_t* session_header) noexcept {
    if (!block) return kWsaFault;
    try {
        return send_on(find(block).get(), block, command, payload, length, session_header);
    } catch (...) {
        return kWsaNoBuffers;
    }
}

int32_t read(HandleComm* block, int32_t* reply_command, uint8_t* buffer, int32_t* length, int32_t timeout_ms,
             char* sender, uint32_t* stored_crc) noexcept {
    if (!block) return read_on(nullptr, block, reply_command, buffer, length, timeout_ms, sender, stored_crc);
    try {
        return read_on(find(block).get(), block, reply_command, buffer, length, timeout_ms, sender, stored_crc);
    } catch (...) {
        if (length) *length = 0;
        return kWsaNoBuffers;
    }
}

void terminal_read(void* handle) noexcept {
    try {
        if (auto entry = find_handle(handle)) {
            std::lock_guard use(entry->use);
            entry->link->discard_input();
        }
    } catch (...) {
    }
}

int32_t last_error(HandleComm* block) noexcept {
    if (!block) return 0;
    try {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        auto it = r.errors.find(block);
        return it == r.errors.end() ? 0 : it->second;
    } catch (...) {
        return kWsaNoBuffers;
    }
}

int32_t flush(HandleComm* block) noexcept {
    try {
        return flush_on(find(block).get(), block);
    } catch (...) {
    }
    return 0;
}

void* link(void* handle) noexcept {
    try {
        auto entry = find_handle(handle);
        return entry ? new Direct{std::move(entry)} : nullptr;
    } catch (...) {
        return nullptr;
    }
}

void unlink(void* link) noexcept { delete static_cast<Direct*>(link); }

int32_t send_direct(void* link, HandleComm* block, uint16_t command, const uint8_t* payload, int32_t length,
                    const uint8_t* session_header) noexcept {
    return send_on(direct_entry(link), block, command, payload, length, session_header);
}

int32_t read_direct(void* link, HandleComm* block, int32_t* reply_command, uint8_t* buffer, int32_t* length,
                    int32_t timeout_ms, uint32_t* stored_crc) noexcept {
    return read_on(direct_entry(link), block, reply_command, buffer, length, timeout_ms, nullptr, stored_crc);
}

int32_t flush_direct(void* link, HandleComm* block) noexcept { return flush_on(direct_entry(link), block); }

void* open_tcp(HandleComm* block, const char* address, uint16_t port, int32_t, const char* local_ip) noexcept {
    if (!block) return nullptr;
    const uint8_t device_address = block->device_address;
    const int32_t timeout_ms = block->timeout_ms;
    return open(block, [&](int32_t* error) {
        return open_tcp_link(device_address, address, port, local_ip, timeout_ms, error);
    });
}

}  // namespace vant::wire::portix
