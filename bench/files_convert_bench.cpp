// ProcessBackupDataExt and GetAttLogFileData over 1,000,000 records, in MB/s
// of text written, each beside a memcpy of the same text in the same run
// and beside the aim of 500 MB/s, both as ratios.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "vantsdk/vantsdk.h"

namespace {

// Each benchmark checks that its conversion call returns exactly this count, so the generated
// files below must hold this many records.
constexpr size_t kRecords = 1000000;
constexpr double kAimMBps = 500.0;

// Appends the low n bytes of v, least significant first, and drops the higher bytes: v =
// 0x01020304 with n = 2 pushes 0x04 then 0x03.
void put_le(std::vector<char>& out, uint64_t v, size_t n) {
    for (size_t k = 0; k < n; ++k) out.push_back(static_cast<char>(v >> (8 * k)));
}

// A versioned user backup: the fields a user table holds, padded records.
const std::vector<char>& user_backup() {
    // The backup is built on first use and kept, so repeated iterations and runs of the benchmark
    // convert the same bytes.
    static const std::vector<char> file = [] {
        const std::string text =
            "user=1,Pin=s9,CardNo=i4,Password=s7,Group=i1,StartTime=i4,EndTime=i4,Name=s24,SuperAuthorize=i1,"
            "Disable=i1";
        // The summed widths of the fields named in the text, in the same order: 9+4+7+1+4+4+24+1+1
        // = 55, which rounds up to a 56-byte record, leaving one padding byte. A field added to
        // the text must be added here and in the loop below.
        const size_t used = 9 + 4 + 7 + 1 + 4 + 4 + 24 + 1 + 1;
        const size_t record = (used + 3) / 4 * 4;
        std::vector<char> f;
        auto text_field = [&](const std::string& s, size_t n) {
            for (size_t k = 0; k < n; ++k) f.push_back(k < s.size() ? s[k] : '\0');
        };
        auto append = [&](std::string_view s) {
            for (char c : s) f.push_back(c);
        };
        // The header is a one-byte length and the name, a one-byte length and the description,
        // then the record size and the text length as four little-endian bytes each, then the text
        // itself.
        const std::string name = "user", description = "backup\tVer 1";
        f.push_back(static_cast<char>(name.size()));
        append(name);
        f.push_back(static_cast<char>(description.size()));
        append(description);
        put_le(f, record, 4);
        put_le(f, text.size(), 4);
        append(text);
        std::mt19937 gen(3);
        for (size_t r = 0; r < kRecords; ++r) {
            text_field(std::to_string(r + 1), 9);
            put_le(f, gen(), 4);
            // Every fifth record (r % 5 == 0) gets an empty password, which writes seven zero
            // bytes.
            text_field(r % 5 ? "pw" + std::to_string(gen() % 100000) : "", 7);
            put_le(f, r % 8, 1);
            put_le(f, 20240101 + r % 365, 4);
            put_le(f, 20301231, 4);
            text_field("User " + std::to_string(r), 24);
            put_le(f, r % 2, 1);
            put_le(f, 0, 1);
            // Pads each record from its 55 used bytes to the rounded 56.
            f.insert(f.end(), record - used, '\0');
        }
        return f;
    }();
    return file;
}

// An event-log file of 1,000,000 records in a temporary folder.
const std::string& event_log_path() {
    static const std::string path = [] {
        // mkdtemp replaces the trailing XXXXXX in place to make a fresh folder; failing to make
        // one ends the program.
        std::string dir = (std::filesystem::temp_directory_path() / "files-bench-XXXXXX").string();
        if (!::mkdtemp(dir.data())) std::abort();
        std::vector<char> f;
        std::mt19937 gen(4);
        // Each record is 4+4+1+1+1+1+4 = 16 bytes, so the file holds 16,000,000 bytes; the last
        // field rises by one a record.
        for (size_t r = 0; r < kRecords; ++r) {
            put_le(f, gen(), 4);
            put_le(f, gen() % 100000, 4);
            put_le(f, gen() % 30, 1);
            put_le(f, gen() % 4 + 1, 1);
            put_le(f, gen() % 256, 1);
            put_le(f, gen() % 3, 1);
            put_le(f, 600000000 + r, 4);
        }
        const std::string p = dir + "/attlog.dat";
        std::ofstream(p, std::ios::binary).write(f.data(), static_cast<std::streamsize>(f.size()));
        // The cleanup calls event_log_path() again, which by the time exit handlers run returns
        // the already-built path, and removes the whole temporary folder.
        std::atexit([] { std::filesystem::remove_all(std::filesystem::path(event_log_path()).parent_path()); });
        return p;
    }();
    return path;
}

// MB/s of a memcpy of `bytes` bytes, timed here in the same run.
double memcpy_mbps(const std::vector<char>& source, size_t bytes) {
    std::vector<char> target(bytes);
    // Copying once before timing faults in the target's pages, so the timed rounds measure copying
    // alone.
    std::memcpy(target.data(), source.data(), bytes);  // touch the pages once
    constexpr int kRounds = 5;
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < kRounds; ++k) {
        std::memcpy(target.data(), source.data(), bytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Five rounds of 50 MB in 0.1 s give 50e6 × 5 / 0.1 / 1e6 = 2500 MB/s.
    return static_cast<double>(bytes) * kRounds / seconds / 1e6;
}

void report(benchmark::State& state, const std::vector<char>& out, size_t text, double seconds) {
    // The text length is that of one call while the seconds are summed over all iterations, so
    // this is the average rate across them.
    const double text_mbps = static_cast<double>(text) * static_cast<double>(state.iterations()) / seconds / 1e6;
    const double copy_mbps = memcpy_mbps(out, text);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text));
    state.counters["text_MBps"] = text_mbps;
    state.counters["memcpy_MBps"] = copy_mbps;
    state.counters["ratio_to_memcpy"] = text_mbps / copy_mbps;
    state.counters["aim_MBps"] = kAimMBps;
    state.counters["ratio_to_aim"] = text_mbps / kAimMBps;
}

// The output area starts zero-filled, so the text ends at the last non-zero byte; an all-zero area
// gives 0, and a full one gives its whole size.
size_t text_length(const std::vector<char>& area) {
    size_t n = area.size();
    while (n > 0 && area[n - 1] == '\0') --n;
    return n;
}

void BM_ProcessBackupDataExt1M(benchmark::State& state) {
    const std::vector<char>& file = user_backup();
    // 200 MiB, zero-filled so text_length can find the end, and small enough to pass as an int32_t
    // size.
    std::vector<char> out(200u << 20, '\0');
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int32_t n = ProcessBackupDataExt(file.data(), static_cast<int32_t>(file.size()), out.data(),
                                               static_cast<int32_t>(out.size()));
        // Only the conversion call itself is timed; the record-count check and the loop stay
        // outside the sum.
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (n != static_cast<int32_t>(kRecords)) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(out.data());
    }
    report(state, out, text_length(out), seconds);
}
BENCHMARK(BM_ProcessBackupDataExt1M)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetAttLogFileData1M(benchmark::State& state) {
    const std::string& path = event_log_path();
    // 100 MiB, zero-filled for text_length, for the 16,000,000 bytes of records as text.
    std::vector<char> out(100u << 20, '\0');
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int32_t n = GetAttLogFileData(path.c_str(), out.data(), static_cast<int32_t>(out.size()));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (n != static_cast<int32_t>(kRecords)) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(out.data());
    }
    report(state, out, text_length(out), seconds);
}
BENCHMARK(BM_GetAttLogFileData1M)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
