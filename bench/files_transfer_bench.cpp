// GetDeviceFileData and SetDeviceFileData of 8 MiB against the panel
// emulator over loopback TCP with "sendpause=0", each beside its bound (a
// plain socket client doing the same round trips of the same sizes against
// a plain in-process server) as a ratio; and resident memory over 1,000
// small writes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "loopback_bound.h"
#include "panel_process.h"
#include "process_memory.h"
#include "vantsdk/vantsdk.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kFileSize = 8u << 20;
// Bytes each exchange adds around its payload, used for both requests and replies in the trip
// lists below.
constexpr size_t kFrameOverhead = 20;  // frame header, session header, checksum
constexpr size_t kReadChunk = 65528;   // the emulator's TCP chunk size
// An upload chunk carries 5120 − 16 = 5104 bytes.
constexpr size_t kPackageSize = 5120;  // the host's TCP packet size: uploads carry 5104 bytes a chunk

// Overwrite is off, so values already set in the environment win; this runs during static
// initialisation, before any benchmark.
const bool g_env = [] {
    setenv("VANTSDK_PLUGIN_PATH", VANT_BENCH_BUILD_DIR "/lib", 0);
    setenv("VANTSDK_BUILD_DIR", VANT_BENCH_BUILD_DIR, 0);
    return true;
}();

// A fixed seed gives the same 8 MiB every run.
std::vector<char> noise() {
    std::vector<char> v(kFileSize);
    std::mt19937 gen(1);
    for (auto& b : v) b = static_cast<char>(gen());
    return v;
}

struct Panel {
    // Order matters: the folder and the noise file must exist before the emulator is started on
    // that folder, and the emulator must run before the connection. If ConnectExt fails, handle
    // stays null and each benchmark skips.
    Panel() {
        dir = (fs::temp_directory_path() / "files-bench-XXXXXX").string();
        if (!::mkdtemp(dir.data())) std::abort();
        data = noise();
        std::ofstream(dir + "/noise", std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
        panel = vant::test::PanelProcess::start({"--tcp", "0", "--files", dir});
        const std::string text = "protocol=TCP,ipaddress=" + panel->host() + ",port=" + std::to_string(panel->tcp_port()) +
                                 ",sendpause=0,timeout=10000,passwd=";
        int32_t error = 0;
        handle = ConnectExt(text.c_str(), &error);
    }
    ~Panel() {
        // Disconnects while the emulator is still running, then stops it, then removes the folder
        // it served.
        if (handle) Disconnect(handle);
        panel.reset();
        fs::remove_all(dir);
    }
    std::string dir;
    std::vector<char> data;
    std::unique_ptr<vant::test::PanelProcess> panel;
    void* handle = nullptr;
};

Panel& panel() {
    // Built on the first benchmark that asks, shared by all three, and destroyed at program exit.
    static Panel p;
    return p;
}

using Trips = std::vector<std::pair<uint32_t, uint32_t>>;

// An announced read: request and announcement, the chunks, the closing 15.
Trips read_trips(size_t name_length) {
    Trips t;
    // The request carries one byte plus the name; for "noise" that is 20 + 1 + 5 = 26 bytes,
    // answered by 37.
    t.emplace_back(kFrameOverhead + 1 + name_length, kFrameOverhead + 17);
    // Chunks carry 65528 − 4 = 65524 bytes: 8,388,608 bytes need 129 chunks, the last of 1,536, so
    // a read makes 131 round trips in all.
    for (size_t at = 0; at < kFileSize; at += kReadChunk - 4)
        t.emplace_back(kFrameOverhead + 4, kFrameOverhead + 4 + std::min(kReadChunk - 4, kFileSize - at));
    t.emplace_back(kFrameOverhead, kFrameOverhead);
    return t;
}

// A chunked write: announcement, the chunks, the bind (its CRC-32 back), the closing 15.
Trips write_trips(size_t name_length) {
    Trips t;
    // With "written", total is 1 + 7 + 8,388,608 = 8,388,616 bytes: 1,644 chunks of 5104, the last
    // of 2,744, and 1,647 round trips in all.
    const size_t total = 1 + name_length + kFileSize;
    t.emplace_back(kFrameOverhead + 8, kFrameOverhead);
    for (size_t at = 0; at < total; at += kPackageSize - 16)
        t.emplace_back(kFrameOverhead + 4 + std::min(kPackageSize - 16, total - at), kFrameOverhead);
    t.emplace_back(kFrameOverhead + 1, kFrameOverhead + 4);
    t.emplace_back(kFrameOverhead, kFrameOverhead);
    return t;
}

// Seconds per run of the round trips, timed here in the same run.
double bound_seconds(const Trips& trips) {
    vant::bench::SizedServer server;
    // One untimed pass first, then the time of three passes averaged.
    for (const auto& [request, reply] : trips) server.round_trip(request, reply);  // warm up
    constexpr int kRounds = 3;
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < kRounds; ++k)
        for (const auto& [request, reply] : trips) server.round_trip(request, reply);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRounds;
}

void report(benchmark::State& state, double seconds, const Trips& trips) {
    const double mbps = static_cast<double>(kFileSize) * static_cast<double>(state.iterations()) / seconds / 1e6;
    // The bound is measured afresh at each report, in the same run as the timed calls.
    const double bound_mbps = static_cast<double>(kFileSize) / bound_seconds(trips) / 1e6;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
    state.counters["MBps"] = mbps;
    state.counters["bound_MBps"] = bound_mbps;
    state.counters["ratio_to_bound"] = mbps / bound_mbps;
    state.counters["round_trips"] = static_cast<double>(trips.size());
}

void BM_GetDeviceFileData8MiB(benchmark::State& state) {
    Panel& p = panel();
    if (!p.handle) {
        state.SkipWithError("no connection to the emulator");
        return;
    }
    std::vector<char> buffer(kFileSize);
    double seconds = 0;
    for (auto _ : state) {
        // Size goes in as the buffer's room and is read back after the call as the file length, so
        // it is reset before every call.
        int32_t size = static_cast<int32_t>(buffer.size());
        const auto start = std::chrono::steady_clock::now();
        const int32_t r = GetDeviceFileData(p.handle, buffer.data(), &size, "noise", "");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A failure marks the run skipped but lets the loop finish its iterations.
        if (r < 0 || static_cast<size_t>(size) != kFileSize) state.SkipWithError("read failed");
    }
    report(state, seconds, read_trips(5));
}
BENCHMARK(BM_GetDeviceFileData8MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SetDeviceFileData8MiB(benchmark::State& state) {
    Panel& p = panel();
    if (!p.handle) {
        state.SkipWithError("no connection to the emulator");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int32_t r = SetDeviceFileData(p.handle, "written", p.data.data(), static_cast<int32_t>(p.data.size()), "");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (r < 0) state.SkipWithError("write failed");
    }
    report(state, seconds, write_trips(7));
}
BENCHMARK(BM_SetDeviceFileData8MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// 1,000 small writes: resident memory stays flat, since a write touches only
// what its request needs.
void BM_SmallWritesResident(benchmark::State& state) {
    Panel& p = panel();
    if (!p.handle) {
        state.SkipWithError("no connection to the emulator");
        return;
    }
    const std::string data(100, 'x');
    long after_first = 0, after = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            if (SetDeviceFileData(p.handle, "small", data.data(), static_cast<int32_t>(data.size()), "") != 0)
                state.SkipWithError("write failed");
            // Sampling after the first write keeps that write's one-time growth out of the
            // reported growth over the remaining 999.
            if (i == 0) after_first = resident_kib();
        }
        after = resident_kib();
    }
    state.counters["rss_after_1_kib"] = static_cast<double>(after_first);
    state.counters["rss_after_1000_kib"] = static_cast<double>(after);
    state.counters["rss_growth_1_to_1000_kib"] = static_cast<double>(after - after_first);
}
BENCHMARK(BM_SmallWritesResident)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
