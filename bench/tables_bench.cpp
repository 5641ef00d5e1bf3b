// GetDeviceData and SetDeviceData of 100,000 users against the panel
// emulator over loopback TCP with "sendpause=0", in MB/s of text (the
// result text read, the record lines written). Wall-clock time: most of
// the work happens in the emulator's process. BM_*DeviceDataUsers give, for
// 1,000 to 300,000 users, the client's CPU (in all and per user, constant
// when the cost grows linearly), wall time and peak resident growth.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "placement.h"
#include "process_memory.h"
#include "table_fixture.h"

namespace {

constexpr size_t kUsers = 100000;

// Environment for the plug-ins and the emulator, unless the caller set it.
const bool g_env = [] {
    setenv("VANTSDK_PLUGIN_PATH", VANT_BENCH_BUILD_DIR "/lib", 0);
    setenv("VANTSDK_BUILD_DIR", VANT_BENCH_BUILD_DIR, 0);
    return true;
}();

// The client and the emulator on one core (placement.h): a SetDeviceData's
// thousands of chunk exchanges would otherwise each pay a wake-up across
// cores, or not, as the scheduler placed them.
const int g_core = vant::bench::pin_to_one_core();

const std::string& user_lines() {
    static const std::string lines = vant::test::user_lines(vant::test::make_users(kUsers));
    return lines;
}

void BM_GetDeviceData100kUsers(benchmark::State& state) {
    vant::test::PanelConnection c({}, 60000);
    if (c.handle() == nullptr || SetDeviceData(c.handle(), "user", user_lines().c_str(), "") != 0) {
        state.SkipWithError("no panel with users");
        return;
    }
    std::vector<char> buffer(33554432 + 1);
    size_t text = 0;
    for (auto _ : state) {
        const int32_t n = GetDeviceData(c.handle(), buffer.data(), static_cast<int32_t>(buffer.size() - 1), "user", "*",
                                        "", "");
        if (n != static_cast<int32_t>(kUsers)) {
            state.SkipWithError("read failed");
            return;
        }
        buffer.back() = '\0';
        text = std::char_traits<char>::length(buffer.data());
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text));
    state.counters["text_bytes"] = static_cast<double>(text);
}
BENCHMARK(BM_GetDeviceData100kUsers)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each write goes to a fresh panel: 100,000 new rows, not updates.
void BM_SetDeviceData100kUsers(benchmark::State& state) {
    const std::string& lines = user_lines();
    for (auto _ : state) {
        state.PauseTiming();
        auto c = std::make_unique<vant::test::PanelConnection>(std::vector<std::string>{}, 60000);
        state.ResumeTiming();
        if (c->handle() == nullptr || SetDeviceData(c->handle(), "user", lines.c_str(), "") != 0) {
            state.SkipWithError("write failed");
            return;
        }
        state.PauseTiming();
        c.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
    state.counters["text_bytes"] = static_cast<double>(lines.size());
}
BENCHMARK(BM_SetDeviceData100kUsers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

namespace {

// Client CPU of this process (the SDK's side), in seconds.
double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// GetDeviceData of 100,000 and of 300,000 users in the same run: the client
// CPU of each (process CPU clock around the call, so the emulator's own work
// is not counted) and the ratio of the two beside its bound of 3.3 (a cost
// that grows linearly gives 3.0). The buffers are sized in proportion, so
// that clearing the rest of a buffer weighs the same in both.
void BM_GetDeviceDataClientCpuScaling(benchmark::State& state) {
    constexpr size_t kSmall = 100000;
    constexpr size_t kLarge = 300000;
    constexpr size_t kBytesPerUser = 340;  // room for a user's text line
    const std::string small_lines = vant::test::user_lines(vant::test::make_users(kSmall));
    const std::string large_lines = vant::test::user_lines(vant::test::make_users(kLarge));
    vant::test::PanelConnection small({}, 120000);
    vant::test::PanelConnection large({}, 120000);
    if (small.handle() == nullptr || large.handle() == nullptr ||
        SetDeviceData(small.handle(), "user", small_lines.c_str(), "") != 0 ||
        SetDeviceData(large.handle(), "user", large_lines.c_str(), "") != 0) {
        state.SkipWithError("no panels with users");
        return;
    }
    std::vector<char> small_buffer(kSmall * kBytesPerUser);
    std::vector<char> large_buffer(kLarge * kBytesPerUser);
    auto client_cpu = [](void* handle, std::vector<char>& buffer, size_t users) {
        const double start = process_cpu_seconds();
        const int32_t n = GetDeviceData(handle, buffer.data(), static_cast<int32_t>(buffer.size() - 1), "user", "*",
                                        "", "");
        const double spent = process_cpu_seconds() - start;
        return n == static_cast<int32_t>(users) ? spent : -1.0;
    };
    double small_cpu = 0;
    double large_cpu = 0;
    for (auto _ : state) {
        const double s = client_cpu(small.handle(), small_buffer, kSmall);
        const double l = client_cpu(large.handle(), large_buffer, kLarge);
        if (s < 0 || l < 0) {
            state.SkipWithError("read failed");
            return;
        }
        small_cpu += s;
        large_cpu += l;
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["cpu_100k_ms"] = small_cpu / runs * 1e3;
    state.counters["cpu_300k_ms"] = large_cpu / runs * 1e3;
    state.counters["ratio_300k_100k"] = large_cpu / small_cpu;
    state.counters["ratio_bound"] = 3.3;
}
BENCHMARK(BM_GetDeviceDataClientCpuScaling)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// What each table call cost the client: process CPU (the emulator is a
// process of its own), wall time, and how far the resident memory rose above
// what it was before the call, the caller's own buffers already in it.
struct ClientCost {
    std::vector<double> cpu_ms, wall_ms, peak_growth_mib;
};

template <typename Call>
bool measure_call(ClientCost& costs, Call&& call) {
    reset_peak_resident();
    const long before = status_kib("VmRSS");
    const auto wall_start = std::chrono::steady_clock::now();
    const double cpu_start = process_cpu_seconds();
    const bool ok = call();
    costs.cpu_ms.push_back((process_cpu_seconds() - cpu_start) * 1e3);
    costs.wall_ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_start).count());
    costs.peak_growth_mib.push_back(static_cast<double>(std::max(0L, status_kib("VmHWM") - before)) / 1024.0);
    return ok;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The medians over the calls, the steady figure a busy machine moves least;
// the first call (which makes the handle's areas) beside them.
void report(benchmark::State& state, const ClientCost& costs, size_t users, size_t text_bytes,
            double goal_us_per_user) {
    if (costs.cpu_ms.empty()) return;
    const double per_user = 1e3 / static_cast<double>(users);
    state.counters["users"] = static_cast<double>(users);
    state.counters["client_cpu_ms"] = median(costs.cpu_ms);
    state.counters["wall_ms"] = median(costs.wall_ms);
    // Constant from 1,000 to 300,000 users when the cost grows linearly.
    state.counters["client_cpu_us_per_user"] = median(costs.cpu_ms) * per_user;
    state.counters["first_call_cpu_us_per_user"] = costs.cpu_ms.front() * per_user;
    state.counters["goal_us_per_user"] = goal_us_per_user;
    state.counters["peak_rss_growth_mib"] = median(costs.peak_growth_mib);
    state.counters["peak_rss_growth_mib_max"] = *std::max_element(costs.peak_growth_mib.begin(), costs.peak_growth_mib.end());
    state.counters["text_mib"] = static_cast<double>(text_bytes) / (1024.0 * 1024.0);
    state.counters["pinned_core"] = g_core;  // -1: the scheduler's placement
}

constexpr size_t kBytesPerUserLine = 340;  // room for a user's text line

// GetDeviceData of N users: client CPU, wall time and peak resident memory
// above the caller's (already touched) buffer.
void BM_GetDeviceDataUsers(benchmark::State& state) {
    const auto users = static_cast<size_t>(state.range(0));
    const std::string lines = vant::test::user_lines(vant::test::make_users(users));
    vant::test::PanelConnection c({}, 120000);
    if (c.handle() == nullptr || SetDeviceData(c.handle(), "user", lines.c_str(), "") != 0) {
        state.SkipWithError("no panel with users");
        return;
    }
    std::vector<char> buffer(users * kBytesPerUserLine + 4096, 1);
    ClientCost costs;
    for (auto _ : state) {
        const bool ok = measure_call(costs, [&] {
            return GetDeviceData(c.handle(), buffer.data(), static_cast<int32_t>(buffer.size() - 1), "user", "*", "",
                                 "") == static_cast<int32_t>(users);
        });
        if (!ok) {
            state.SkipWithError("read failed");
            return;
        }
    }
    report(state, costs, users, lines.size(), 0.10);
}
BENCHMARK(BM_GetDeviceDataUsers)
    ->Arg(1000)->Arg(10000)->Arg(100000)->Arg(300000)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);

// SetDeviceData of N new users, each run to a fresh panel: client CPU, wall
// time and peak resident memory above the caller's text.
void BM_SetDeviceDataUsers(benchmark::State& state) {
    const auto users = static_cast<size_t>(state.range(0));
    const std::string lines = vant::test::user_lines(vant::test::make_users(users));
    ClientCost costs;
    for (auto _ : state) {
        state.PauseTiming();
        auto c = std::make_unique<vant::test::PanelConnection>(std::vector<std::string>{}, 120000);
        state.ResumeTiming();
        const bool ok = c->handle() != nullptr &&
                        measure_call(costs, [&] { return SetDeviceData(c->handle(), "user", lines.c_str(), "") == 0; });
        state.PauseTiming();
        c.reset();
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("write failed");
            return;
        }
    }
    report(state, costs, users, lines.size(), 0.35);
}
BENCHMARK(BM_SetDeviceDataUsers)
    ->Arg(1000)->Arg(10000)->Arg(100000)->Arg(300000)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
