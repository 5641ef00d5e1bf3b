/*
 * Holds an output area with a write cursor: create mallocs an owned area, wrap adopts a caller's
 * area marked external, and the destructor frees only owned areas. write copies what fits and
 * never grows. append grows through resize when the bytes don't fit. resize reallocs only owned
 * areas and never below the cursor, so the content survives each growth and a wrapped buffer's
 * append fails once it is full.
 */
#include "common/byte_buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace vant {

std::unique_ptr<ByteBuffer> ByteBuffer::create(uint32_t size) {
    // A zero size still allocates one byte, so a null area means only that memory ran out.
    auto* area = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
    if (area == nullptr) return nullptr;
    auto* buffer = new (std::nothrow) ByteBuffer(area, size, false);
    if (buffer == nullptr) {
        std::free(area);
        return nullptr;
    }
    return std::unique_ptr<ByteBuffer>(buffer);
}

std::unique_ptr<ByteBuffer> ByteBuffer::wrap(uint8_t* area, uint32_t size) {
    if (area == nullptr && size != 0) return nullptr;
    return std::unique_ptr<ByteBuffer>(new (std::nothrow) ByteBuffer(area, size, true));
}

ByteBuffer::~ByteBuffer() {
    if (!external_) std::free(base_);
}

uint32_t ByteBuffer::write(const void* bytes, uint32_t count) {
    uint32_t n = count < space_left() ? count : space_left();
    if (n > 0) std::memcpy(base_ + cursor_, bytes, n);
    cursor_ += n;
    return n;
}

uint32_t ByteBuffer::append(const void* bytes, uint32_t count) {
    if (count > space_left()) {
        uint64_t shortfall = count - space_left();
        // Example: capacity 100, cursor 90, count 30: the shortfall of 20 is raised to 10240, so
        // the area grows to 10340.
        if (shortfall < kMinGrowth) shortfall = kMinGrowth;
        uint64_t wanted = static_cast<uint64_t>(capacity_) + shortfall;
        // Sizes are computed in 64 bits so that they cannot wrap.
        if (wanted > UINT32_MAX) {
            // When the growth overshoots 32 bits, the exact need decides: if it fits, the area
            // goes to the largest size.
            uint64_t exact = static_cast<uint64_t>(cursor_) + count;
            if (exact > UINT32_MAX) return 0;
            wanted = UINT32_MAX;
        }
        if (resize(static_cast<uint32_t>(wanted)) == 0) return 0;
    }
    if (count > 0) std::memcpy(base_ + cursor_, bytes, count);
    cursor_ += count;
    return count;
}

uint32_t ByteBuffer::resize(uint32_t new_capacity) {
    if (external_ || new_capacity < cursor_) return 0;
    auto* area = static_cast<uint8_t*>(std::realloc(base_, new_capacity == 0 ? 1 : new_capacity));
    if (area == nullptr) return 0;
    base_ = area;
    capacity_ = new_capacity;
    return new_capacity;
}

}  // namespace vant
