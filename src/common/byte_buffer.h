// A growable output area into which the codecs assemble their results. The
// content is the bytes from the start up to the cursor; nothing is zero-filled
// and no terminator is appended.
#pragma once
#include <cstdint>
#include <memory>

namespace vant {

class ByteBuffer {
public:
    static constexpr uint32_t kMinGrowth = 10240;

    // A buffer owning a fresh area of size bytes; null when memory runs out.
    static std::unique_ptr<ByteBuffer> create(uint32_t size);
    // A buffer over the caller's area (never grown, never freed); null when
    // memory runs out.
    static std::unique_ptr<ByteBuffer> wrap(uint8_t* area, uint32_t size);

    ~ByteBuffer();
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    uint8_t* data() { return base_; }
    const uint8_t* data() const { return base_; }
    uint32_t size() const { return cursor_; }
    uint32_t capacity() const { return capacity_; }
    uint32_t space_left() const { return capacity_ - cursor_; }
    bool external() const { return external_; }

    // Copies min(count, space left) bytes; returns the number copied. Never grows.
    uint32_t write(const void* bytes, uint32_t count);

    // Grows when count exceeds the space left (by the shortfall, at least
    // 10240 bytes), then copies all count bytes. Returns count, or 0 when the
    // growth failed (nothing copied, the buffer as it was).
    uint32_t append(const void* bytes, uint32_t count);

    // Reallocates to new_capacity, keeping the content up to it. Returns the
    // new capacity, or 0 without change when external, when new_capacity is
    // below the content, or when memory runs out.
    uint32_t resize(uint32_t new_capacity);

    // Moves the cursor back to the start (the area is kept).
    void reset() { cursor_ = 0; }

private:
    ByteBuffer(uint8_t* base, uint32_t capacity, bool external)
        : base_(base), capacity_(capacity), external_(external) {}
    uint8_t* base_;
    uint32_t capacity_;
    uint32_t cursor_ = 0;
    bool external_;
};

}  // namespace vant
