#include "panel/bulk.h"

#include <lzo/lzo1x.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "common/crc32.h"
#include "common/le.h"

namespace vant::panel {

std::optional<std::vector<uint8_t>> lzo_compress(std::span<const uint8_t> data, size_t below) {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = lzo_init() == LZO_E_OK; });
    if (!ready) return std::nullopt;
    // Scratch areas kept per thread: large replies come one after another.
    thread_local std::vector<uint8_t> scratch;
    thread_local std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS);
    const size_t bound = data.size() + data.size() / 16 + 64 + 3;
    if (scratch.size() < bound) scratch.resize(bound);
    lzo_uint out_len = scratch.size();
    if (lzo1x_1_compress(data.data(), data.size(), scratch.data(), &out_len, work.data()) != LZO_E_OK) return std::nullopt;
    if (out_len >= below) return std::nullopt;
    return std::vector<uint8_t>(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(out_len));
}

PreparedReply::PreparedReply(std::vector<uint8_t> data, bool allow_compress, uint32_t chunk_size,
                             std::optional<uint32_t> crc)
    : plain_size_(static_cast<uint32_t>(data.size())), crc_(crc ? *crc : vant::crc32(data)), chunk_size_(chunk_size) {
    if (allow_compress) {
        auto packed = lzo_compress(data, data.size());
        if (packed) {
            sent_ = std::move(*packed);
            compressed_ = true;
            return;
        }
    }
    sent_ = std::move(data);
}

std::array<uint8_t, kAnnouncementSize> PreparedReply::announcement(bool damage_crc) const {
    std::array<uint8_t, kAnnouncementSize> a{};
    a[0] = compressed_ ? 1 : 0;
    le::put32(&a[1], static_cast<uint32_t>(sent_.size()));
    le::put32(&a[5], plain_size_);
    le::put32(&a[9], damage_crc ? ~crc_ : crc_);
    le::put32(&a[13], chunk_size_);
    return a;
}

std::optional<std::vector<uint8_t>> PreparedReply::chunk(uint32_t offset, uint32_t reported_offset) const {
    if (offset > sent_.size()) return std::nullopt;
    const size_t n = std::min<size_t>(chunk_size_ - 4, sent_.size() - offset);
    std::vector<uint8_t> out;
    out.reserve(4 + n);
    uint8_t head[4];
    le::put32(head, reported_offset);
    out.insert(out.end(), head, head + 4);
    out.insert(out.end(), sent_.begin() + offset, sent_.begin() + offset + static_cast<std::ptrdiff_t>(n));
    return out;
}

bool UploadAssembly::begin(uint32_t total, bool resume) {
    if (total > kMaxUpload) return false;
    if (!(resume && active_ && data_.size() == total)) {
        data_.assign(total, 0);
        received_ = 0;
    }
    active_ = true;
    return true;
}

bool UploadAssembly::put(uint32_t offset, std::span<const uint8_t> bytes) {
    if (!active_ || offset > received_ || offset > data_.size() || bytes.size() > data_.size() - offset) return false;
    if (!bytes.empty()) std::memcpy(data_.data() + offset, bytes.data(), bytes.size());
    received_ = std::max(received_, offset + bytes.size());
    return true;
}

uint32_t UploadAssembly::crc() const { return vant::crc32(data_); }

std::vector<uint8_t> UploadAssembly::take() {
    std::vector<uint8_t> out = std::move(data_);
    clear();
    return out;
}

void UploadAssembly::clear() {
    data_.clear();
    data_.shrink_to_fit();
    received_ = 0;
    active_ = false;
}

}  // namespace vant::panel
