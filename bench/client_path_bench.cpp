// The client path through the exported calls a host makes, each beside its
// bound: a plain socket client doing the same round trips of the same sizes
// against a plain server in a process of its own (where the panel emulator
// runs too). Every benchmark iteration is one round of the SDK's call and
// its bound, one after the other, so a busy machine weighs on both alike;
// the figures are the medians over the rounds (the same work in every
// round), with the spread between the quartiles beside them, and the ratio
// bound / SDK beside its goal. Bulk figures carry the peak resident growth
// of the call.
#include <benchmark/benchmark.h>
#include <lzo/lzo1x.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "loopback_bound.h"
#include "placement.h"
#include "plain_panel_client.h"
#include "panel_process.h"
#include "process_memory.h"
#include "vantsdk/vantsdk.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kFileSize = 8u << 20;
constexpr size_t kFrameOverhead = 20;  // frame header, session header, checksum
constexpr size_t kReadChunk = 65528;   // the emulator's TCP chunk size
constexpr size_t kPackageSize = 5120;  // the host's TCP packet size: uploads carry 5104 bytes a chunk
constexpr int kSmallExchanges = 2000;

const bool g_env = [] {
    setenv("VANTSDK_PLUGIN_PATH", VANT_BENCH_BUILD_DIR "/lib", 0);
    setenv("VANTSDK_BUILD_DIR", VANT_BENCH_BUILD_DIR, 0);
    return true;
}();

// The client, the emulator and the bound's server on one core (placement.h).
const int g_core = vant::bench::pin_to_one_core();

// Process CPU in microseconds. The bound's server and the emulator are
// processes of their own, so this counts the client side alone, whatever
// thread of the SDK does the work.
double cpu_us() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// Context switches of the process so far, voluntary (a wait for the peer)
// and not: each costs CPU that the kernel charges to the process.
double switches() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_nvcsw + u.ru_nivcsw);
}

std::vector<char> noise() {
    std::vector<char> v(kFileSize);
    std::mt19937 gen(1);
    for (auto& b : v) b = static_cast<char>(gen());
    return v;
}

// Event-log text, which LZO1X roughly halves: the emulator sends it compressed.
std::vector<char> text() {
    std::vector<char> v;
    v.reserve(kFileSize + 64);
    std::mt19937 gen(2);
    char line[64];
    while (v.size() < kFileSize) {
        const int n = std::snprintf(line, sizeof line, "pin %06u card %010u door %u %s\n",
                                    static_cast<unsigned>(gen() % 1000000), static_cast<unsigned>(gen()),
                                    static_cast<unsigned>(gen() % 4 + 1), gen() % 2 ? "in" : "out");
        v.insert(v.end(), line, line + n);
    }
    v.resize(kFileSize);
    return v;
}

std::vector<uint8_t> lzo_compressed(const std::vector<char>& data) {
    lzo_init();
    std::vector<uint8_t> out(data.size() + data.size() / 16 + 67), work(LZO1X_1_MEM_COMPRESS);
    lzo_uint n = out.size();
    lzo1x_1_compress(reinterpret_cast<const uint8_t*>(data.data()), data.size(), out.data(), &n, work.data());
    out.resize(n);
    return out;
}

struct Panel {
    Panel() {
        dir = (fs::temp_directory_path() / "client-path-bench-XXXXXX").string();
        if (!::mkdtemp(dir.data())) std::abort();
        auto save = [&](const char* name, const std::vector<char>& bytes) {
            std::ofstream(dir + "/" + name, std::ios::binary)
                .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        };
        random_data = noise();
        text_data = text();
        text_lzo = lzo_compressed(text_data);
        save("noise", random_data);
        save("text", text_data);
        panel = vant::test::PanelProcess::start({"--tcp", "0", "--files", dir});
        const std::string parameters = "protocol=TCP,ipaddress=" + panel->host() +
                                       ",port=" + std::to_string(panel->tcp_port()) +
                                       ",sendpause=0,timeout=10000,passwd=";
        int32_t error = 0;
        handle = ConnectExt(parameters.c_str(), &error);
    }
    ~Panel() {
        if (handle) Disconnect(handle);
        panel.reset();
        fs::remove_all(dir);
    }
    std::string dir;
    std::vector<char> random_data, text_data;
    std::vector<uint8_t> text_lzo;
    std::unique_ptr<vant::test::PanelProcess> panel;
    void* handle = nullptr;
};

Panel& panel() {
    static Panel p;
    return p;
}

// One round trip of a transfer: its request and reply sizes, and how many
// of the caller's bytes it carries (in the reply of a read, in the request
// of a write).
struct Trip {
    uint32_t request = 0, reply = 0, data = 0;
};
using Trips = std::vector<Trip>;

uint32_t u32(size_t n) { return static_cast<uint32_t>(n); }

// An announced read of `sent` bytes: request and announcement, the chunks, the closing 15.
Trips read_trips(size_t name_length, size_t sent) {
    Trips t;
    t.push_back({u32(kFrameOverhead + 1 + name_length), u32(kFrameOverhead + 17), 0});
    for (size_t at = 0; at < sent; at += kReadChunk - 4) {
        const size_t data = std::min(kReadChunk - 4, sent - at);
        t.push_back({u32(kFrameOverhead + 4), u32(kFrameOverhead + 4 + data), u32(data)});
    }
    t.push_back({u32(kFrameOverhead), u32(kFrameOverhead), 0});
    return t;
}

// A chunked write: announcement, the chunks, the bind (its CRC-32 back), the closing 15.
Trips write_trips(size_t name_length) {
    Trips t;
    const size_t total = 1 + name_length + kFileSize;
    t.push_back({u32(kFrameOverhead + 8), u32(kFrameOverhead), 0});
    for (size_t at = 0; at < total; at += kPackageSize - 16) {
        const size_t data = std::min(kPackageSize - 16, total - at);
        t.push_back({u32(kFrameOverhead + 4 + data), u32(kFrameOverhead), u32(data)});
    }
    t.push_back({u32(kFrameOverhead + 1), u32(kFrameOverhead + 4), 0});
    t.push_back({u32(kFrameOverhead), u32(kFrameOverhead), 0});
    return t;
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

// Per-round figures of one benchmark, reported as medians.
struct Rounds {
    // scratch_us: the bound once more with its data in a small area that
    // stays in the cache instead of the caller's buffer (a second figure).
    // same_server_us: a plain client of the emulator itself (plain_panel_client.h).
    std::vector<double> sdk_us, bound_us, growth_kib, extra_us, scratch_us, same_server_us;
    std::vector<double> sdk_switches, bound_switches;

    void report(benchmark::State& state, double goal, double per = 1) const {
        const double sdk = quantile(sdk_us, 0.5);
        const double bound = quantile(bound_us, 0.5);
        state.counters["sdk_cpu_us"] = sdk / per;
        state.counters["sdk_cpu_us_q1"] = quantile(sdk_us, 0.25) / per;
        state.counters["sdk_cpu_us_q3"] = quantile(sdk_us, 0.75) / per;
        state.counters["bound_cpu_us"] = bound / per;
        state.counters["ratio"] = sdk > 0 ? bound / sdk : 0;
        state.counters["ratio_goal"] = goal;
        state.counters["pinned_core"] = g_core;  // -1: the scheduler's placement
        state.counters["sdk_switches"] = quantile(sdk_switches, 0.5) / per;
        state.counters["bound_switches"] = quantile(bound_switches, 0.5) / per;
        if (!scratch_us.empty()) {
            const double scratch = quantile(scratch_us, 0.5);
            state.counters["scratch_bound_cpu_us"] = scratch / per;
            state.counters["ratio_scratch_bound"] = sdk > 0 ? scratch / sdk : 0;
        }
        if (!same_server_us.empty()) {
            const double same = quantile(same_server_us, 0.5);
            state.counters["same_server_bound_cpu_us"] = same / per;
            state.counters["ratio_same_server"] = sdk > 0 ? same / sdk : 0;
            // What the SDK costs above a plain client of the same server, on
            // top of the plain server's bound: the ratio a host would see
            // with the panel on another machine, neither server's work on
            // its core.
            const double own = std::max(0.0, sdk - same);
            state.counters["ratio_own_cost"] = bound + own > 0 ? bound / (bound + own) : 0;
        }
        // The median is the steady call; the largest is the first, before
        // the allocator keeps what a call frees.
        if (!growth_kib.empty()) {
            state.counters["peak_rss_growth_kib"] = quantile(growth_kib, 0.5);
            state.counters["peak_rss_growth_kib_max"] = *std::max_element(growth_kib.begin(), growth_kib.end());
        }
    }
};

// One round: the SDK's call, then its bound against the plain server in a
// process of its own. The peak resident growth is that of the SDK's call,
// the caller's buffers already touched.
template <typename Sdk, typename Bound>
bool round(Rounds& rounds, vant::bench::SizedServer& server, Sdk&& sdk, Bound&& bound) {
    reset_peak_resident();
    const long before = status_kib("VmRSS");
    double switched = switches();
    double start = cpu_us();
    if (!sdk()) return false;
    rounds.sdk_us.push_back(cpu_us() - start);
    rounds.sdk_switches.push_back(switches() - switched);
    rounds.growth_kib.push_back(static_cast<double>(std::max(0L, status_kib("VmHWM") - before)));
    switched = switches();
    start = cpu_us();
    bound(server);
    rounds.bound_us.push_back(cpu_us() - start);
    rounds.bound_switches.push_back(switches() - switched);
    return true;
}

// The trips with every byte in a scratch area the server's replies reuse.
void run_trips(vant::bench::SizedServer& server, const Trips& trips) {
    for (const Trip& t : trips) server.round_trip(t.request, t.reply);
}

// A read's trips with each chunk's data landing at its place in the caller's buffer.
void run_trips_into(vant::bench::SizedServer& server, const Trips& trips, uint8_t* dest) {
    size_t at = 0;
    for (const Trip& t : trips) {
        server.round_trip_into(t.request, t.reply, dest + at, t.data);
        at += t.data;
    }
}

// A write's trips with each chunk's data sent from its place in the caller's buffer.
void run_trips_from(vant::bench::SizedServer& server, const Trips& trips, const uint8_t* source, size_t size) {
    size_t at = 0;
    for (const Trip& t : trips) {
        const size_t sent = t.request > 8 ? t.request - 8 : 0;
        server.round_trip_from(t.request, t.reply, source + std::min(at, size - std::min(size, sent)));
        at += t.data;
    }
}

double cpu_us_of(const auto& work) {
    const double start = cpu_us();
    work();
    return cpu_us() - start;
}

// GetDeviceParam of one name, 2,000 times a round; figures per exchange.
// Beside the plain server's bound, `same_server_bound_cpu_us` is a plain
// client doing the same exchanges with the emulator the SDK talks to: on one
// core, what the server does and leaves in the caches is charged in part to
// its client, and the emulator's share differs from the plain server's.
void BM_ExportedSmallExchange(benchmark::State& state) {
    Panel& p = panel();
    if (!p.handle) return state.SkipWithError("no connection to the emulator");
    vant::bench::SizedServer server(true);
    vant::bench::PlainPanelClient plain(p.panel->host(), p.panel->tcp_port());
    if (!plain.open()) return state.SkipWithError("no plain session with the emulator");
    char buffer[256];
    // "LockCount" out, "LockCount=N" back.
    const uint32_t request = kFrameOverhead + 9, reply = kFrameOverhead + 11;
    Rounds rounds;
    for (auto _ : state) {
        const bool ok = round(
            rounds, server,
            [&] {
                for (int i = 0; i < kSmallExchanges; ++i)
                    if (GetDeviceParam(p.handle, buffer, sizeof buffer, "LockCount") < 0) return false;
                return true;
            },
            [&](vant::bench::SizedServer& s) {
                for (int i = 0; i < kSmallExchanges; ++i) s.round_trip(request, reply);
            });
        if (!ok) return state.SkipWithError("GetDeviceParam failed");
        bool plain_ok = true;
        rounds.same_server_us.push_back(cpu_us_of([&] {
            for (int i = 0; i < kSmallExchanges && plain_ok; ++i) plain_ok = plain.get_param("LockCount");
        }));
        if (!plain_ok) return state.SkipWithError("the plain client's exchange failed");
    }
    rounds.report(state, 0.92, kSmallExchanges);
    state.counters.erase("peak_rss_growth_kib");
    state.counters.erase("peak_rss_growth_kib_max");
}
BENCHMARK(BM_ExportedSmallExchange)->Iterations(15)->UseRealTime()->Unit(benchmark::kMillisecond);

// GetDeviceFileData of 8 MiB, sent plain; and of 8 MiB of text, sent
// compressed, where the share of the CPU outside decompression is given too.
void BM_ExportedFileRead8MiB(benchmark::State& state) {
    const bool compressed = state.range(0) != 0;
    Panel& p = panel();
    if (!p.handle) return state.SkipWithError("no connection to the emulator");
    vant::bench::SizedServer server(true);
    const char* name = compressed ? "text" : "noise";
    const Trips trips = read_trips(std::strlen(name), compressed ? p.text_lzo.size() : kFileSize);
    std::vector<char> buffer(kFileSize, 1);
    std::vector<uint8_t> unpacked(kFileSize, 1);
    // Where the bound lands what it fetches, as the SDK lands it in `buffer`.
    std::vector<uint8_t> landing(kFileSize, 1);
    vant::bench::PlainPanelClient plain(p.panel->host(), p.panel->tcp_port());
    if (!plain.open()) return state.SkipWithError("no plain session with the emulator");
    Rounds rounds;
    for (auto _ : state) {
        const bool ok = round(
            rounds, server,
            [&] {
                int32_t size = static_cast<int32_t>(buffer.size());
                return GetDeviceFileData(p.handle, buffer.data(), &size, name, "") >= 0 &&
                       static_cast<size_t>(size) == kFileSize;
            },
            [&](vant::bench::SizedServer& s) { run_trips_into(s, trips, landing.data()); });
        if (!ok) return state.SkipWithError("GetDeviceFileData failed");
        rounds.scratch_us.push_back(cpu_us_of([&] { run_trips(server, trips); }));
        if (!compressed) {
            long got = 0;
            rounds.same_server_us.push_back(cpu_us_of([&] { got = plain.read_file(name, landing.data(), landing.size()); }));
            if (got != static_cast<long>(kFileSize)) return state.SkipWithError("the plain client's read failed");
        }
        if (compressed) {
            const double start = cpu_us();
            lzo_uint n = unpacked.size();
            lzo1x_decompress_safe(p.text_lzo.data(), p.text_lzo.size(), unpacked.data(), &n, nullptr);
            rounds.extra_us.push_back(cpu_us() - start);
        }
    }
    rounds.report(state, compressed ? 0 : 0.80);
    if (compressed) {
        // The goal here is the share of the read's CPU spent outside decompression.
        state.counters.erase("ratio_goal");
        const double sdk = quantile(rounds.sdk_us, 0.5);
        state.counters["decompress_cpu_us"] = quantile(rounds.extra_us, 0.5);
        state.counters["outside_decompress_share"] = sdk > 0 ? 1 - quantile(rounds.extra_us, 0.5) / sdk : 0;
        state.counters["outside_decompress_goal"] = 0.25;
    }
    state.counters["round_trips"] = static_cast<double>(trips.size());
}
BENCHMARK(BM_ExportedFileRead8MiB)->Arg(0)->Arg(1)->ArgName("compressed")->Iterations(9)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// SetDeviceFileData of 8 MiB.
void BM_ExportedFileWrite8MiB(benchmark::State& state) {
    Panel& p = panel();
    if (!p.handle) return state.SkipWithError("no connection to the emulator");
    vant::bench::SizedServer server(true);
    const Trips trips = write_trips(7);
    vant::bench::PlainPanelClient plain(p.panel->host(), p.panel->tcp_port());
    if (!plain.open()) return state.SkipWithError("no plain session with the emulator");
    Rounds rounds;
    for (auto _ : state) {
        const bool ok = round(
            rounds, server,
            [&] {
                return SetDeviceFileData(p.handle, "written", p.random_data.data(),
                                         static_cast<int32_t>(p.random_data.size()), "") >= 0;
            },
            [&](vant::bench::SizedServer& s) {
                run_trips_from(s, trips, reinterpret_cast<const uint8_t*>(p.random_data.data()), p.random_data.size());
            });
        if (!ok) return state.SkipWithError("SetDeviceFileData failed");
        rounds.scratch_us.push_back(cpu_us_of([&] { run_trips(server, trips); }));
        bool plain_ok = false;
        rounds.same_server_us.push_back(cpu_us_of([&] {
            plain_ok = plain.write_file("written", reinterpret_cast<const uint8_t*>(p.random_data.data()),
                                        p.random_data.size());
        }));
        if (!plain_ok) return state.SkipWithError("the plain client's write failed");
    }
    rounds.report(state, 0.90);
    state.counters["round_trips"] = static_cast<double>(trips.size());
}
BENCHMARK(BM_ExportedFileWrite8MiB)->Iterations(9)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
