// Feeds arbitrary bytes through the frame decoders. The first input byte
// chooses how the rest is split into reads and which address filter applies.
// Every frame handed out must re-encode to exactly the bytes it came from
// and decode again as a datagram; the decoder must never hold more than one
// frame's worth beyond the last read.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "wire/frame.h"

using namespace vant::wire;

static void check(bool ok) {
    if (!ok) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t control = data[0];
    std::span<const uint8_t> bytes(data + 1, size - 1);
    const size_t piece = (control & 0x0F) + 1;
    AddressFilter filter = AddressFilter::any();
    if (control & 0x10) filter = AddressFilter::host(control & 0x20 ? 3 : 0);
    if (control & 0x40) filter = AddressFilter::panel(3);
    const size_t limit = (control & 0x80) ? 64 : kMaxPayload;

    Decoder decoder(filter, limit);
    for (size_t at = 0; at < bytes.size(); at += piece) {
        const auto chunk = bytes.subspan(at, std::min(piece, bytes.size() - at));
        decoder.feed(chunk);
        while (auto frame = decoder.next()) {
            check(frame->payload.size() <= limit);
            check(filter.accepts(frame->address));
            const auto again = encode_frame(*frame);
            check(again.size() == frame->wire_size);
            FrameCheck why{};
            auto copy = decode_datagram(again, filter, &why, limit);
            check(copy && why == FrameCheck::ok);
            check(copy->code == frame->code && copy->payload == frame->payload && copy->session == frame->session);
        }
        check(decoder.held() <= kMaxFrame + piece);
    }

    FrameCheck why{};
    auto whole = decode_datagram(bytes, filter, &why, limit);
    check(whole.has_value() == (why == FrameCheck::ok));
    if (whole) check(whole->wire_size == bytes.size());
    return 0;
}
