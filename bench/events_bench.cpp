// Real-time record formatting: 1,000,000 records of each layout in both text
// forms, in records/s and MB/s of text, each beside the same lines made with
// snprintf (the formats written out) and a memcpy of the finished text, as
// ratios of the same run; and whole polls of a 32 KiB buffer with their
// allocation count (none expected).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "allocation_count.h"  // this program counts its allocations
#include "common/device_time.h"
#include "common/le.h"
#include "events/line_writer.h"
#include "events/rt_records.h"

using vant::test::allocations;

namespace {

using namespace vant::events;
using Clock = std::chrono::steady_clock;

constexpr size_t kRecords = 1000000;

// Records as panels send them: mostly card events, some linkages (event 6)
// and door states (event 255), text fields of varying length.
std::vector<uint8_t> make_records(Layout layout) {
    std::mt19937 rng(14);
    const size_t size = record_size(layout);
    std::vector<uint8_t> out(kRecords * size);
    std::string pin, card;
    for (size_t i = 0; i < kRecords; ++i) {
        RecordValues v;
        const unsigned kind = rng() % 100;
        v.event = kind < 10 ? 255 : kind < 15 ? 6 : static_cast<uint8_t>(rng() % 50);
        v.card = layout == Layout::transaction8b ? (static_cast<uint64_t>(rng()) << 20) ^ rng() : rng();
        v.pin = rng() % 100000;
        v.verify_type = static_cast<uint8_t>(rng() % 16);
        v.event_addr = v.event == 255 ? 0 : static_cast<uint8_t>(1 + rng() % 4);
        v.inout = v.event == 255 ? 0 : static_cast<uint8_t>(rng() % 2);
        v.time = rng() % 2147483647u;
        v.result = static_cast<uint8_t>(rng() % 3);
        v.length = rng() % 1000;
        v.workcode = "WC";
        encode_record(layout, v, std::span<uint8_t>(out.data() + i * size, size));
    }
    return out;
}

std::string field(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n)); }

// The lines as the formats spell them, with snprintf.
size_t snprintf_line(Layout layout, TextForm form, const uint8_t* p, char* out) {
    char time[vant::kDeviceTimeTextSize];
    const size_t room = kMaxLineLength;
    if (layout == Layout::realtimelog) {
        vant::device_time_to_text(static_cast<int32_t>(vant::le::get32(p + 32)), time, sizeof time);
        const std::string pin = field(p + 4, 24), wc = field(p + 41, 25);
        const char* f = form == TextForm::plain
                            ? "%u,%s,%d,%d,%d,%d,%s,%d,%d,%s,%d%s"
                            : "type=rtlog\tcardno=%u\tpin=%s\tverifytype=%d\teventaddr=%d\tevent=%d\tinoutstatus=%d\t"
                              "time=%s\tresult=%d\tlength=%d\tworkcodenum=%s\treserve=%d%s";
        return static_cast<size_t>(std::snprintf(out, room, f, vant::le::get32(p), pin.c_str(), p[28], p[29], p[30],
                                                 p[31], time, p[36], static_cast<int32_t>(vant::le::get32(p + 37)),
                                                 wc.c_str(), p[66], "\r\n"));
    }
    const size_t tail = layout == Layout::basic ? 8 : layout == Layout::transaction8b ? 12 : 28;
    const uint8_t verify = p[tail], addr = p[tail + 1], event = p[tail + 2], inout = p[tail + 3];
    vant::device_time_to_text(static_cast<int32_t>(vant::le::get32(p + tail + 4)), time, sizeof time);
    std::string pin, card;
    switch (layout) {
        case Layout::basic: pin = std::to_string(vant::le::get32(p + 4)); card = std::to_string(vant::le::get32(p)); break;
        case Layout::transaction8b: {
            char c[24];
            std::snprintf(c, sizeof c, "%llu", static_cast<unsigned long long>(vant::le::get32(p) | static_cast<uint64_t>(vant::le::get32(p + 4)) << 32));
            card = c;
            pin = std::to_string(vant::le::get32(p + 8));
            break;
        }
        case Layout::accessrtlog: pin = field(p + 4, 24); card = std::to_string(vant::le::get32(p)); break;
        default: card = field(p, 24); pin = std::to_string(vant::le::get32(p + 24)); break;
    }
    if (form == TextForm::plain)
        return static_cast<size_t>(std::snprintf(out, room, "%s,%s,%s,%d,%d,%d,%d%s", time, pin.c_str(), card.c_str(),
                                                 addr, event, inout, verify, "\r\n"));
    if (event == 255) {
        const DoorState s = door_state_of(layout, p);
        return static_cast<size_t>(std::snprintf(out, room, "type=rtstate\ttime=%s\tsensor=%02X\trelay=%02X\talarm=%02X%02X%02X%02X%s",
                                                 time, s.sensor, s.relay, s.alarm[0], s.alarm[1], s.alarm[2],
                                                 s.alarm[3], "\r\n"));
    }
    const bool link = event == 6;
    return static_cast<size_t>(std::snprintf(
        out, room, "type=rtlog\ttime=%s\tpin=%s\t%s=%s\teventaddr=%d\tevent=%d\tinoutstatus=%d\t%s=%d%s", time,
        pin.c_str(), link ? "linkid" : "cardno", card.c_str(), addr, event, inout, link ? "linkevent" : "verifytype",
        verify, "\r\n"));
}

struct Data {
    std::vector<uint8_t> records;
    std::string text;  // every line, from the fast path
};

const Data& data_of(Layout layout, TextForm form) {
    static Data cache[5][2];
    Data& d = cache[static_cast<int>(layout)][static_cast<int>(form)];
    if (d.records.empty()) {
        d.records = make_records(layout);
        const size_t size = record_size(layout);
        d.text.resize(kRecords * kMaxLineLength);
        size_t used = 0;
        char ref[kMaxLineLength];
        for (size_t i = 0; i < kRecords; ++i) {
            const size_t n = format_record(layout, form, d.records.data() + i * size, d.text.data() + used);
            // The lines are byte for byte those of the formats.
            const size_t m = snprintf_line(layout, form, d.records.data() + i * size, ref);
            if (n != m || std::memcmp(ref, d.text.data() + used, n) != 0) {
                std::fprintf(stderr, "line %zu differs from the format:\n%.*s%.*s", i, static_cast<int>(m), ref,
                             static_cast<int>(n), d.text.data() + used);
                std::abort();
            }
            used += n;
        }
        d.text.resize(used);
    }
    return d;
}

double seconds_of(const std::function<void()>& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The fast path over 1,000,000 records, beside snprintf and memcpy of the text.
void BM_FormatLines(benchmark::State& state) {
    const Layout layout = kAllLayouts[state.range(0)];
    const TextForm form = state.range(1) ? TextForm::tagged : TextForm::plain;
    const Data& d = data_of(layout, form);
    const size_t size = record_size(layout);
    std::vector<char> area(d.text.size() + kMaxLineLength);
    for (auto _ : state) {
        size_t used = 0;
        for (size_t i = 0; i < kRecords; ++i) used += format_record(layout, form, d.records.data() + i * size, area.data() + used);
        benchmark::DoNotOptimize(area.data());
        benchmark::ClobberMemory();
        if (used != d.text.size()) state.SkipWithError("text length differs");
    }
    // The bounds, timed once in the same run.
    const double fast = seconds_of([&] {
        size_t used = 0;
        for (size_t i = 0; i < kRecords; ++i) used += format_record(layout, form, d.records.data() + i * size, area.data() + used);
        benchmark::DoNotOptimize(area.data());
    });
    const double with_snprintf = seconds_of([&] {
        size_t used = 0;
        for (size_t i = 0; i < kRecords; ++i) used += snprintf_line(layout, form, d.records.data() + i * size, area.data() + used);
        benchmark::DoNotOptimize(area.data());
    });
    const double copy = seconds_of([&] {
        std::memcpy(area.data(), d.text.data(), d.text.size());
        benchmark::DoNotOptimize(area.data());
        benchmark::ClobberMemory();
    });
    state.SetLabel(std::string(layout == Layout::basic ? "basic" : layout_name(layout)) +
                   (form == TextForm::plain ? " plain" : " tagged"));
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(kRecords) * state.iterations(),
                                                     benchmark::Counter::kIsRate);
    state.counters["text_MB/s"] = benchmark::Counter(static_cast<double>(d.text.size()) * state.iterations() / 1e6,
                                                     benchmark::Counter::kIsRate);
    state.counters["x_snprintf"] = with_snprintf / fast;  // how many times faster than snprintf
    state.counters["memcpy_share"] = copy / fast;         // memcpy of the text as a share of the time
}
BENCHMARK(BM_FormatLines)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Whole polls: a reply copied into a 32 KiB buffer and turned into text
// there, as GetRTLog does; allocations counted (the fixed work area needs none).
void BM_Polls32KiB(benchmark::State& state) {
    const Layout layout = kAllLayouts[state.range(0)];
    const TextForm form = state.range(1) ? TextForm::tagged : TextForm::plain;
    const Data& d = data_of(layout, form);
    const size_t size = record_size(layout);
    constexpr size_t kBuffer = 32768;
    // As many records a poll as their text fits the buffer, on average.
    // (and never more than the buffer holds as binary records).
    const size_t per_poll = std::max<size_t>(1, std::min(kBuffer * kRecords / d.text.size(), kBuffer / size));
    std::vector<uint8_t> buffer(kBuffer);
    long allocs = 0;
    size_t records = 0;
    for (auto _ : state) {
        const long before = allocations.load();
        for (size_t first = 0; first + per_poll <= kRecords; first += per_poll) {
            std::memcpy(buffer.data(), d.records.data() + first * size, per_poll * size);
            benchmark::DoNotOptimize(records_to_text(layout, form, buffer.data(), per_poll * size, kBuffer));
            records += per_poll;
        }
        allocs += allocations.load() - before;
    }
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
    state.counters["allocations"] = static_cast<double>(allocs);
}
BENCHMARK(BM_Polls32KiB)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
