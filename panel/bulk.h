// Bulk transfer, the panel's side: large replies announced (13) and served in
// chunks (14), LZO1X-compressed when that makes them smaller; uploads
// announced (13, 16 to resume), received in chunks (17) and checked (119).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vant::panel {

inline constexpr size_t kAnnouncementSize = 17;
// Largest upload a host may announce: the largest write request it sends.
inline constexpr uint32_t kMaxUpload = 32u * 1024 * 1024;

// LZO1X-1 of the bytes when that is shorter than `below` bytes; nullopt when
// it is not, or when the compressor fails.
std::optional<std::vector<uint8_t>> lzo_compress(std::span<const uint8_t> data, size_t below);

// A reply waiting to be fetched.
class PreparedReply {
public:
    // Takes the reply data (and its CRC-32 when known); compresses it when
    // allowed and smaller. Hosts read the same large reply again and again
    // (a file, the schema), so the latest replies prepared are kept: data
    // equal byte for byte to one of them reuse its prepared form instead of
    // being compressed again.
    PreparedReply(std::vector<uint8_t> data, bool allow_compress, uint32_t chunk_size,
                  std::optional<uint32_t> crc = std::nullopt);

    // The 17-byte announcement: compressed flag, length as sent,
    // uncompressed length, CRC-32 of the uncompressed data, chunk size.
    // damage_crc flips the CRC's bits (the crc fault).
    std::array<uint8_t, kAnnouncementSize> announcement(bool damage_crc) const;

    // The chunk reply for a requested offset: the offset, then at most
    // chunk size - 4 bytes. nullopt when the offset is past the end.
    std::optional<std::vector<uint8_t>> chunk(uint32_t offset, uint32_t reported_offset) const;

    bool compressed() const { return compressed_; }
    size_t size() const { return sent_->size(); }

private:
    std::shared_ptr<const std::vector<uint8_t>> sent_;  // shared with the kept replies
    uint32_t plain_size_ = 0;
    uint32_t crc_ = 0;
    uint32_t chunk_size_ = 0;
    bool compressed_ = false;
};

// An upload being received.
class UploadAssembly {
public:
    // Starts an upload of total bytes. With resume, bytes already received
    // for an upload of the same total are kept.
    bool begin(uint32_t total, bool resume);
    // Stores a chunk; false when it lies outside the announced length or
    // leaves a gap behind the bytes received so far.
    bool put(uint32_t offset, std::span<const uint8_t> bytes);
    bool active() const { return active_; }
    bool complete() const { return active_ && received_ == data_.size(); }
    uint32_t crc() const;
    std::vector<uint8_t> take();
    void clear();

private:
    std::vector<uint8_t> data_;
    size_t received_ = 0;  // every byte below this has arrived
    bool active_ = false;
};

}  // namespace vant::panel
