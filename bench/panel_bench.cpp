// One command exchange, an 8 MiB file read (compressed and not) and an 8 MiB
// upload with the panel emulator over loopback TCP with "sendpause=0", each
// beside its bound: a plain socket client doing the same number of
// request/reply round trips of the same sizes against a plain server. The
// BM_Ratio* runs take the SDK's call and its bounds in turn in every
// iteration and report the client CPU of each and the ratio bound / SDK
// beside its goal (the figures the client path is judged by).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <lzo/lzo1x.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <time.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "panel_process.h"
#include "loopback_bound.h"
#include "vantsdk/talven.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kFileSize = 8u << 20;
constexpr size_t kFrameOverhead = 20;  // frame header, session header, checksum
constexpr size_t kChunk = 65528;       // the emulator's TCP chunk size

// Environment for the plug-ins and the emulator, unless the caller set it.
const bool g_env = [] {
    setenv("VANTSDK_PLUGIN_PATH", VANT_BENCH_BUILD_DIR "/lib", 0);
    setenv("VANTSDK_BUILD_DIR", VANT_BENCH_BUILD_DIR, 0);
    return true;
}();

std::vector<uint8_t> noise_bytes() {
    std::vector<uint8_t> v(kFileSize);
    std::mt19937 gen(1);
    for (auto& b : v) b = static_cast<uint8_t>(gen());
    return v;
}

// Event-log text: lines with varying numbers, which LZO1X roughly halves.
std::vector<uint8_t> text_bytes() {
    std::vector<uint8_t> v;
    v.reserve(kFileSize + 64);
    std::mt19937 gen(2);
    char line[64];
    while (v.size() < kFileSize) {
        const int n = std::snprintf(line, sizeof line, "pin %06u card %010u door %u %s\n", static_cast<unsigned>(gen() % 1000000),
                                    static_cast<unsigned>(gen()), static_cast<unsigned>(gen() % 4 + 1), gen() % 2 ? "in" : "out");
        v.insert(v.end(), line, line + n);
    }
    v.resize(kFileSize);
    return v;
}

size_t lzo_size(const std::vector<uint8_t>& data) {
    lzo_init();
    std::vector<uint8_t> out(data.size() + data.size() / 16 + 67), work(LZO1X_1_MEM_COMPRESS);
    lzo_uint n = out.size();
    lzo1x_1_compress(data.data(), data.size(), out.data(), &n, work.data());
    return n;
}

// CPU time the emulator has used so far, in nanoseconds: the sum over its
// threads of the run time the scheduler reports (0 where that is not shown).
double panel_cpu_ns(pid_t pid) {
    double total = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream stat(task.path() / "schedstat");
        double run_ns = 0;
        if (stat >> run_ns) total += run_ns;
    }
    return total;
}

// One emulator for the whole run, its files in a private folder.
struct Emulator {
    Emulator() {
        dir = (fs::temp_directory_path() / "panel-bench-XXXXXX").string();
        if (!::mkdtemp(dir.data())) std::abort();
        auto save = [&](const char* name, const std::vector<uint8_t>& data) {
            std::ofstream(dir + "/" + name, std::ios::binary)
                .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        };
        noise = noise_bytes();
        text = text_bytes();
        save("noise", noise);
        save("text", text);
        text_compressed = lzo_size(text);
        panel = vant::test::PanelProcess::start({"--tcp", "0", "--files", dir});
        void* options = TALVEN_NEWOPTIONS("timeout=5000,sendpause=0", ",");
        int32_t error = 0;
        session = TALVEN_INITExt("ravixtcp.dll", panel->host().c_str(), panel->tcp_port(), 0, 0, options, "", &error);
        TALVEN_FREEOPTIONS(options);
    }
    ~Emulator() {
        if (session) TALVEN_CLOSE(session);
        panel.reset();
        fs::remove_all(dir);
    }
    std::string dir;
    std::vector<uint8_t> noise, text;
    size_t text_compressed = 0;
    std::unique_ptr<vant::test::PanelProcess> panel;
    void* session = nullptr;
};

Emulator& emulator() {
    static Emulator e;
    return e;
}

// The plain server of the bound, shared with the file-transfer benchmark.
using vant::bench::SizedServer;

// The round trips of an announced read of `sent` bytes: request and
// announcement, the chunks, the closing 15.
std::vector<std::pair<uint32_t, uint32_t>> read_round_trips(size_t name_length, size_t sent) {
    std::vector<std::pair<uint32_t, uint32_t>> trips;
    trips.emplace_back(kFrameOverhead + 1 + name_length, kFrameOverhead + 17);
    for (size_t at = 0; at < sent; at += kChunk - 4) {
        const size_t n = std::min(kChunk - 4, sent - at);
        trips.emplace_back(kFrameOverhead + 4, kFrameOverhead + 4 + n);
    }
    trips.emplace_back(kFrameOverhead, kFrameOverhead);
    return trips;
}

void BM_PanelCommandExchange(benchmark::State& state) {
    void* s = emulator().session;
    if (!s) {
        state.SkipWithError("no session to the emulator");
        return;
    }
    std::vector<uint8_t> buffer(256);
    const double panel_cpu_start = panel_cpu_ns(emulator().panel->pid());
    for (auto _ : state) {
        std::memcpy(buffer.data(), "LockCount", 9);
        uint16_t code = CMD_GET_PARAM;
        int32_t length = static_cast<int32_t>(buffer.size());
        if (TALVEN_SENDCMD(s, &code, buffer.data(), &length, 9, 5000) != 0) state.SkipWithError("exchange failed");
    }
    state.SetItemsProcessed(state.iterations());
    // The emulator's CPU time per exchange, beside the CPU column (this process).
    state.counters["panel_cpu_us"] =
        (panel_cpu_ns(emulator().panel->pid()) - panel_cpu_start) / 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PanelCommandExchange)->UseRealTime();

void BM_BoundCommandExchange(benchmark::State& state) {
    SizedServer server;
    for (auto _ : state) server.round_trip(kFrameOverhead + 9, kFrameOverhead + 11);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BoundCommandExchange)->UseRealTime();

// Reads one panel file of kFileSize bytes through the protocol layer
// (command 23: its name's length, then the name); true when it came whole.
bool read_panel_file(Emulator& e, const std::string& name, std::vector<uint8_t>& buffer) {
    buffer[0] = static_cast<uint8_t>(name.size());
    std::memcpy(buffer.data() + 1, name.data(), name.size());
    uint16_t code = 23;
    int32_t length = static_cast<int32_t>(buffer.size());
    const int32_t r = TALVEN_READCMDDATA(e.session, &code, buffer.data(), &length,
                                         static_cast<int32_t>(1 + name.size()), 30000);
    return r >= 0 && code == CMD_ACK_OK && static_cast<size_t>(length) == kFileSize;
}

void BM_PanelFileRead8MiB(benchmark::State& state) {
    const bool compressed = state.range(0) != 0;
    Emulator& e = emulator();
    if (!e.session) {
        state.SkipWithError("no session to the emulator");
        return;
    }
    const std::string name = compressed ? "text" : "noise";
    std::vector<uint8_t> buffer(kFileSize);
    const double panel_cpu_start = panel_cpu_ns(e.panel->pid());
    for (auto _ : state) {
        if (!read_panel_file(e, name, buffer)) state.SkipWithError("read failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
    state.counters["round_trips"] = static_cast<double>(
        read_round_trips(name.size(), compressed ? e.text_compressed : kFileSize).size());
    state.counters["panel_cpu_ms"] =
        (panel_cpu_ns(e.panel->pid()) - panel_cpu_start) / 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PanelFileRead8MiB)->Arg(0)->Arg(1)->ArgName("compressed")->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BoundFileRead8MiB(benchmark::State& state) {
    const bool compressed = state.range(0) != 0;
    const size_t sent = compressed ? emulator().text_compressed : kFileSize;
    const auto trips = read_round_trips(compressed ? 4 : 5, sent);
    SizedServer server;
    for (auto _ : state)
        for (const auto& [request, reply] : trips) server.round_trip(request, reply);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
    state.counters["round_trips"] = static_cast<double>(trips.size());
}
BENCHMARK(BM_BoundFileRead8MiB)->Arg(0)->Arg(1)->ArgName("compressed")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The round trips of an 8 MiB upload at the TCP PackageSize of 5120: the
// announcement, then chunks of PackageSize - 16 bytes behind their 4-byte
// offset, each acknowledged without data.
constexpr size_t kUploadPackage = 5120;
std::vector<std::pair<uint32_t, uint32_t>> upload_round_trips() {
    std::vector<std::pair<uint32_t, uint32_t>> trips;
    trips.emplace_back(kFrameOverhead + 8, kFrameOverhead);
    for (size_t at = 0; at < kFileSize; at += kUploadPackage - 16) {
        const size_t n = std::min(kUploadPackage - 16, kFileSize - at);
        trips.emplace_back(kFrameOverhead + 4 + n, kFrameOverhead);
    }
    return trips;
}

void BM_PanelUpload8MiB(benchmark::State& state) {
    Emulator& e = emulator();
    if (!e.session) {
        state.SkipWithError("no session to the emulator");
        return;
    }
    for (auto _ : state) {
        const int32_t r = TALVEN_SENDDATA(e.session, e.noise.data(), static_cast<int32_t>(e.noise.size()), 0, 30000);
        if (r != 0) state.SkipWithError("upload failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
    state.counters["round_trips"] = static_cast<double>(upload_round_trips().size());
}
BENCHMARK(BM_PanelUpload8MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BoundUpload8MiB(benchmark::State& state) {
    const auto trips = upload_round_trips();
    SizedServer server;
    for (auto _ : state)
        for (const auto& [request, reply] : trips) server.round_trip(request, reply);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
    state.counters["round_trips"] = static_cast<double>(trips.size());
}
BENCHMARK(BM_BoundUpload8MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Client CPU of the calling thread, in microseconds. The SDK does its work
// in the caller's thread, and the bound's server runs in a thread of its own,
// so the thread clock counts the client side of both and nothing else.
double thread_cpu_us() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// The SDK's work and its bound, one after the other in every iteration, so
// that a busy machine weighs on both alike: the client CPU of each per run and
// the ratio bound / SDK beside its goal.
//
// A second figure, for information: the same plain client against the plain
// server run in a process of its own (the emulator's place), so that the
// cost of switching between processes shows apart from the SDK's own.
template <typename Sdk, typename Bound>
void paired_ratio(benchmark::State& state, double goal, Sdk&& sdk, Bound&& bound) {
    double sdk_us = 0;
    double bound_us = 0;
    double process_bound_us = 0;
    SizedServer in_thread;
    SizedServer in_process(true);
    for (auto _ : state) {
        double start = thread_cpu_us();
        if (!sdk()) {
            state.SkipWithError("SDK call failed");
            return;
        }
        sdk_us += thread_cpu_us() - start;
        start = thread_cpu_us();
        bound(in_thread);
        bound_us += thread_cpu_us() - start;
        start = thread_cpu_us();
        bound(in_process);
        process_bound_us += thread_cpu_us() - start;
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["sdk_cpu_us"] = sdk_us / runs;
    state.counters["bound_cpu_us"] = bound_us / runs;
    state.counters["ratio"] = sdk_us > 0 ? bound_us / sdk_us : 0;
    state.counters["ratio_goal"] = goal;
    state.counters["process_bound_cpu_us"] = process_bound_us / runs;
    state.counters["process_ratio"] = sdk_us > 0 ? process_bound_us / sdk_us : 0;
}

void BM_RatioCommandExchange(benchmark::State& state) {
    void* s = emulator().session;
    if (!s) {
        state.SkipWithError("no session to the emulator");
        return;
    }
    std::vector<uint8_t> buffer(256);
    paired_ratio(
        state, 0.75,
        [&] {
            std::memcpy(buffer.data(), "LockCount", 9);
            uint16_t code = CMD_GET_PARAM;
            int32_t length = static_cast<int32_t>(buffer.size());
            return TALVEN_SENDCMD(s, &code, buffer.data(), &length, 9, 5000) == 0;
        },
        [&](SizedServer& server) { server.round_trip(kFrameOverhead + 9, kFrameOverhead + 11); });
}
BENCHMARK(BM_RatioCommandExchange)->UseRealTime();

void BM_RatioFileRead8MiB(benchmark::State& state) {
    const bool compressed = state.range(0) != 0;
    Emulator& e = emulator();
    if (!e.session) {
        state.SkipWithError("no session to the emulator");
        return;
    }
    const std::string name = compressed ? "text" : "noise";
    const auto trips = read_round_trips(name.size(), compressed ? e.text_compressed : kFileSize);
    std::vector<uint8_t> buffer(kFileSize);
    paired_ratio(
        state, 0.5,
        [&] {
            return read_panel_file(e, name, buffer);
        },
        [&](SizedServer& server) {
            for (const auto& [request, reply] : trips) server.round_trip(request, reply);
        });
    state.counters["round_trips"] = static_cast<double>(trips.size());
}
BENCHMARK(BM_RatioFileRead8MiB)->Arg(0)->Arg(1)->ArgName("compressed")->UseRealTime()->Unit(benchmark::kMillisecond);

// The plain read beside a second bound whose client reads each chunk's data
// to its final offset in an 8 MiB buffer (the SDK must fill the caller's
// buffer; the bound above reads into one small area over and over).
void BM_RatioFileRead8MiBIntoBuffer(benchmark::State& state) {
    Emulator& e = emulator();
    if (!e.session) {
        state.SkipWithError("no session to the emulator");
        return;
    }
    const std::string name = "noise";
    const auto trips = read_round_trips(name.size(), kFileSize);
    std::vector<uint8_t> buffer(kFileSize);
    std::vector<uint8_t> landing(kFileSize);
    paired_ratio(
        state, 0.5,
        [&] {
            return read_panel_file(e, name, buffer);
        },
        [&](SizedServer& server) {
            size_t at = 0;
            for (const auto& [request, reply] : trips) {
                const uint32_t data = reply > kFrameOverhead + 4 ? reply - kFrameOverhead - 4 : 0;
                const uint32_t kept = static_cast<uint32_t>(std::min<size_t>(data, landing.size() - at));
                server.round_trip_into(request, reply, landing.data() + at, kept);
                at += kept;
            }
        });
    state.counters["round_trips"] = static_cast<double>(trips.size());
}
BENCHMARK(BM_RatioFileRead8MiBIntoBuffer)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RatioUpload8MiB(benchmark::State& state) {
    Emulator& e = emulator();
    if (!e.session) {
        state.SkipWithError("no session to the emulator");
        return;
    }
    const auto trips = upload_round_trips();
    paired_ratio(
        state, 0.75,
        [&] {
            return TALVEN_SENDDATA(e.session, e.noise.data(), static_cast<int32_t>(e.noise.size()), 0, 30000) == 0;
        },
        [&](SizedServer& server) {
            for (const auto& [request, reply] : trips) server.round_trip(request, reply);
        });
    state.counters["round_trips"] = static_cast<double>(trips.size());
}
BENCHMARK(BM_RatioUpload8MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
