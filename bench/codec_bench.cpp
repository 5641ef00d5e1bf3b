// The record codec on 100,000 user records, next to a memcpy of the same
// number of bytes, and the resident memory over 1,000 small conversions.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/byte_buffer.h"
#include "process_memory.h"
#include "tables/record_codec.h"
#include "tables/schema.h"
#include "vantsdk/vantsdk.h"

namespace {

using namespace vant::tables;

// Three table lines, each ended by \r\n; every conversion here names the user table, and the timed
// loops build a Schema from this text in each iteration, so its parsing is part of every figure.
const char* const kSchema =
    "user=1,UID=i1,CardNo=i2,Pin=S3,Password=S4,Group=i5,StartTime=i6,EndTime=i7,Name=S8,"
    "SuperAuthorize=i9,Disable=i10\r\n"
    "userauthorize=2,Pin=S1,AuthorizeTimezoneId=i2,AuthorizeDoorId=i3\r\n"
    "transaction=3,Cardno=i1,Pin=i2,Verified=i3,DoorID=i4,EventType=i5,InOutState=i6,Time_second=i7\r\n";

// Record lines of n users, as a host writes them.
std::string user_lines(int n) {
    // A fixed seed, so every run builds the same lines and the same byte counts.
    std::mt19937 rng(7);
    std::string lines;
    // About 140 bytes a user line, reserved up front so the string does not regrow while 100,000
    // lines are appended.
    lines.reserve(static_cast<size_t>(n) * 140);
    for (int i = 1; i <= n; ++i) {
        const uint32_t card = rng();
        // Start lies in 700,000,000 to 799,999,999, and EndTime adds 31,536,000 (365 × 86,400) to
        // it.
        const uint32_t start = 700000000 + rng() % 100000000;
        // Tab-separated name=value fields ending in \r\n; SuperAuthorize is "1" only for users 50,
        // 100, 150 and so on, since to_string of the bool gives 1 or 0.
        lines += "UID=" + std::to_string(i) + "\tCardNo=" + std::to_string(card) + "\tPin=" +
                 std::to_string(100000 + i) + "\tPassword=" + std::to_string(rng() % 1000000) +
                 "\tGroup=" + std::to_string(rng() % 10) + "\tStartTime=" + std::to_string(start) +
                 "\tEndTime=" + std::to_string(start + 31536000) + "\tName=User " + std::to_string(i) +
                 "\tSuperAuthorize=" + std::to_string(i % 50 == 0) + "\tDisable=0\r\n";
    }
    return lines;
}

// Lines, then the block lines_to_block makes of them, then the text block_to_text makes of that
// block, each stage feeding the next.
struct Fixture {
    std::string lines;
    std::vector<uint8_t> block;
    std::string text;
    Fixture() {
        lines = user_lines(100000);
        Schema schema(kSchema);
        auto out = vant::ByteBuffer::create(1 << 20);
        // A negative result means the lines did not convert; the benchmarks would measure nothing,
        // so the run stops.
        if (lines_to_block(schema, "user", lines, *out) < 0) std::abort();
        block.assign(out->data(), out->data() + out->size());
        auto txt = vant::ByteBuffer::create(1 << 20);
        // block_to_text returns the number of records; anything but 100,000 means the round trip
        // lost or added records.
        if (block_to_text(schema, block, *txt) != 100000) std::abort();
        text.assign(reinterpret_cast<const char*>(txt->data()), txt->size());
    }
};

// A function-local static, built on the first call, which each benchmark makes before its loop, so
// building the fixture is never timed.
const Fixture& fixture() {
    static const Fixture f;
    return f;
}

void BM_BlockToText(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        Schema schema(kSchema);
        // A fresh buffer each iteration, so its allocation is timed along with the conversion, as
        // in the memcpy benchmarks.
        auto out = vant::ByteBuffer::create(static_cast<uint32_t>(f.block.size() * 2 + 1024));
        int32_t r = block_to_text(schema, f.block, *out);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(out->data());
    }
    // Throughput counts text bytes, the same count BM_MemcpyText copies, so the two rates compare
    // directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.text.size()));
    state.counters["text_bytes"] = static_cast<double>(f.text.size());
    state.counters["block_bytes"] = static_cast<double>(f.block.size());
}
BENCHMARK(BM_BlockToText)->Unit(benchmark::kMillisecond);

void BM_LinesToBlock(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        Schema schema(kSchema);
        auto out = vant::ByteBuffer::create(static_cast<uint32_t>(f.lines.size() + 256));
        int32_t r = lines_to_block(schema, "user", f.lines, *out);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(out->data());
    }
    // Counted in line bytes, matching BM_MemcpyLines.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.lines.size()));
    state.counters["lines_bytes"] = static_cast<double>(f.lines.size());
}
BENCHMARK(BM_LinesToBlock)->Unit(benchmark::kMillisecond);

// The same byte counts through memcpy into a fresh area, for scale.
void BM_MemcpyText(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        auto out = vant::ByteBuffer::create(static_cast<uint32_t>(f.text.size()));
        std::memcpy(out->data(), f.text.data(), f.text.size());
        benchmark::DoNotOptimize(out->data());
        // Forces the copied bytes to count as written, so the memcpy is not dropped.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.text.size()));
}
BENCHMARK(BM_MemcpyText)->Unit(benchmark::kMillisecond);

void BM_MemcpyLines(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        auto out = vant::ByteBuffer::create(static_cast<uint32_t>(f.lines.size()));
        std::memcpy(out->data(), f.lines.data(), f.lines.size());
        benchmark::DoNotOptimize(out->data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.lines.size()));
}
BENCHMARK(BM_MemcpyLines)->Unit(benchmark::kMillisecond);

// 1,000 small conversions each way through the exported calls: resident
// memory must stay flat, since no call touches more than its text needs.
void BM_SmallConversionsResident(benchmark::State& state) {
    const std::string lines = user_lines(10);
    std::vector<uint8_t> block(3 * lines.size() + 130);
    std::vector<uint8_t> buffer(64 * 1024);
    long before = 0, after_first = 0, after = 0;
    for (auto _ : state) {
        before = resident_kib();
        for (int i = 0; i < 1000; ++i) {
            // n is the number of block bytes written; only those are copied into the larger buffer
            // before converting back.
            const int32_t n = ProtocolDataToBuffer(block.data(), lines.c_str(), kSchema, "user");
            std::memcpy(buffer.data(), block.data(), static_cast<size_t>(n));
            const int32_t r = BufferToProtocolDataEx(kSchema, buffer.data(), n, static_cast<int32_t>(buffer.size()));
            // Ten users went in, so ten records must come back.
            if (r != 10) state.SkipWithError("conversion failed");
            // Taken after the first conversion, so one-time allocations stay out of the 1-to-1000
            // growth.
            if (i == 0) after_first = resident_kib();
        }
        after = resident_kib();
    }
    state.counters["rss_before_kib"] = static_cast<double>(before);
    state.counters["rss_after_1_kib"] = static_cast<double>(after_first);
    state.counters["rss_after_1000_kib"] = static_cast<double>(after);
    state.counters["rss_growth_1_to_1000_kib"] = static_cast<double>(after - after_first);
}
// One iteration: the counters keep only the last iteration's readings.
BENCHMARK(BM_SmallConversionsResident)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
