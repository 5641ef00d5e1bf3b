/*
 * Prepares large replies for fetching in chunks, and rebuilds uploads that arrive in chunks. A
 * PreparedReply takes the CRC-32 of the uncompressed data. It then either reuses a matching entry
 * from a process-wide, mutex-guarded cache of recent replies, or compresses with lzo_compress and
 * adds the result to that cache. announcement and chunk read the shared sent bytes. UploadAssembly
 * fills one buffer front to back: begin sizes it, put copies chunks that leave no gap, and take
 * hands the bytes over and resets.
 */
#include "panel/bulk.h"

#include <lzo/lzo1x.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "common/crc32.h"
#include "common/le.h"

namespace vant::panel {

// lzo_init runs once per process; if it fails, every later call returns nullopt. Output is
// returned only when strictly shorter than below, so passing the input size keeps only compression
// that saves bytes.
std::optional<std::vector<uint8_t>> lzo_compress(std::span<const uint8_t> data, size_t below) {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = lzo_init() == LZO_E_OK; });
    if (!ready) return std::nullopt;
    // Scratch areas kept per thread: large replies come one after another.
    thread_local std::vector<uint8_t> scratch;
    thread_local std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS);
    // Room for output that does not compress: 1600 input bytes give 1600 + 100 + 67 = 1767.
    // Scratch only grows, so smaller later inputs reuse it.
    const size_t bound = data.size() + data.size() / 16 + 64 + 3;
    if (scratch.size() < bound) scratch.resize(bound);
    lzo_uint out_len = scratch.size();
    if (lzo1x_1_compress(data.data(), data.size(), scratch.data(), &out_len, work.data()) != LZO_E_OK) return std::nullopt;
    if (out_len >= below) return std::nullopt;
    return std::vector<uint8_t>(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(out_len));
}

namespace {

// A reply prepared before: its data (kept to compare with), what was sent
// for them, and how.
struct KeptReply {
    std::shared_ptr<const std::vector<uint8_t>> plain;
    std::shared_ptr<const std::vector<uint8_t>> sent;
    uint32_t crc = 0;
    bool allow_compress = false;
    bool compressed = false;
};

// The latest replies prepared, newest first, within a byte budget so that a
// busy emulator does not hold every file it ever served.
class KeptReplies {
public:
    // A hit is copied out and moved to the front, so reused replies are dropped last.
    // allow_compress is part of the key, so the same bytes prepared with and without compression
    // are separate entries.
    std::optional<KeptReply> find(std::span<const uint8_t> data, uint32_t crc, bool allow_compress) {
        std::lock_guard lock(mutex_);
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            // The size and CRC-32 only narrow the search; the bytes decide.
            if (it->crc != crc || it->allow_compress != allow_compress || it->plain->size() != data.size()) continue;
            if (!data.empty() && std::memcmp(it->plain->data(), data.data(), data.size()) != 0) continue;
            KeptReply hit = *it;
            kept_.erase(it);
            kept_.insert(kept_.begin(), hit);
            return hit;
        }
        return std::nullopt;
    }

    // Replies under 256 KiB or over half the budget are not kept. The walk sums bytes from the
    // newest entry. It erases the first entry that pushes the total past the budget or sits at
    // index 4 or later, along with every older one. An uncompressed entry counts once because its
    // sent and plain share one buffer. The newest entry always survives: it is at most 48 MiB, and
    // its compressed form is smaller.
    void keep(KeptReply reply) {
        if (reply.plain->size() < kMinKept || reply.plain->size() > kBudget / 2) return;
        std::lock_guard lock(mutex_);
        kept_.insert(kept_.begin(), std::move(reply));
        size_t total = 0;
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            total += it->plain->size() + (it->compressed ? it->sent->size() : 0);
            if (total > kBudget || it - kept_.begin() >= static_cast<std::ptrdiff_t>(kMaxKept)) {
                kept_.erase(it, kept_.end());
                break;
            }
        }
    }

private:
    // Small replies are prepared faster than they are compared.
    static constexpr size_t kMinKept = 256 * 1024;
    static constexpr size_t kMaxKept = 4;
    static constexpr size_t kBudget = 96u * 1024 * 1024;
    std::mutex mutex_;
    std::vector<KeptReply> kept_;
};

KeptReplies& kept_replies() {
    static KeptReplies kept;
    return kept;
}

}  // namespace

// plain_size_ and crc_ are read from data in the initializer list, before the body moves data. On
// a cache hit the new data is dropped and the kept buffers are shared.
PreparedReply::PreparedReply(std::vector<uint8_t> data, bool allow_compress, uint32_t chunk_size,
                             std::optional<uint32_t> crc)
    : plain_size_(static_cast<uint32_t>(data.size())), crc_(crc ? *crc : vant::crc32(data)), chunk_size_(chunk_size) {
    if (auto kept = kept_replies().find(data, crc_, allow_compress)) {
        sent_ = kept->sent;
        compressed_ = kept->compressed;
        return;
    }
    auto plain = std::make_shared<const std::vector<uint8_t>>(std::move(data));
    sent_ = plain;
    if (allow_compress) {
        if (auto packed = lzo_compress(*plain, plain->size())) {
            sent_ = std::make_shared<const std::vector<uint8_t>>(std::move(*packed));
            compressed_ = true;
        }
    }
    kept_replies().keep(KeptReply{plain, sent_, crc_, allow_compress, compressed_});
}

// Little-endian layout: byte 0 flag, 1-4 sent length, 5-8 uncompressed length, 9-12 CRC, 13-16
// chunk size.
std::array<uint8_t, kAnnouncementSize> PreparedReply::announcement(bool damage_crc) const {
    std::array<uint8_t, kAnnouncementSize> a{};
    a[0] = compressed_ ? 1 : 0;
    le::put32(&a[1], static_cast<uint32_t>(sent_->size()));
    le::put32(&a[5], plain_size_);
    le::put32(&a[9], damage_crc ? ~crc_ : crc_);
    le::put32(&a[13], chunk_size_);
    return a;
}

// offset indexes the sent bytes, and reported_offset is written to the header unchanged. With
// chunk_size 1024, 2500 bytes sent and offset 2040, n = min(1020, 460) = 460. An offset equal to
// the size yields only the header.
std::optional<std::vector<uint8_t>> PreparedReply::chunk(uint32_t offset, uint32_t reported_offset) const {
    const std::vector<uint8_t>& sent = *sent_;
    if (offset > sent.size()) return std::nullopt;
    const size_t n = std::min<size_t>(chunk_size_ - 4, sent.size() - offset);
    std::vector<uint8_t> out;
    out.reserve(4 + n);
    uint8_t head[4];
    le::put32(head, reported_offset);
    out.insert(out.end(), head, head + 4);
    out.insert(out.end(), sent.begin() + offset, sent.begin() + offset + static_cast<std::ptrdiff_t>(n));
    return out;
}

bool UploadAssembly::begin(uint32_t total, bool resume) {
    if (total > kMaxUpload) return false;
    // Received bytes are kept only when resuming an active upload of the same total; otherwise the
    // buffer is zero-filled and counting restarts.
    if (!(resume && active_ && data_.size() == total)) {
        data_.assign(total, 0);
        received_ = 0;
    }
    active_ = true;
    return true;
}

// A chunk may overlap received bytes but not start past them. With 100 received, 80 bytes at 50
// raise received_ to 130, while a chunk at 150 is refused.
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
    // Releases a buffer of up to kMaxUpload bytes between uploads.
    data_.shrink_to_fit();
    received_ = 0;
    active_ = false;
}

}  // namespace vant::panel
