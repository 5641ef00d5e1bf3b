// SearchDevice over loopback answered by 1,000 emulated panels, all within
// 100 ms of the request. Every panel must be listed; the time per answer is
// shown beside its bound: the exchange reads one answer per pass and pauses
// 30 ms before each read, so no search can take less than 30 ms per answer
// plus the quiet reads that end it (6 passes of 30 ms + the read time-out).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "panel_process.h"
#include "vantsdk/talven.h"
#include "vantsdk/vantsdk.h"

namespace {

constexpr int kPanels = 1000;
constexpr double kPassPauseMs = 30.0;
constexpr int kQuietPasses = 6;

const bool g_env = [] {
    setenv("VANTSDK_PLUGIN_PATH", VANT_BENCH_BUILD_DIR "/lib", 0);
    setenv("VANTSDK_BUILD_DIR", VANT_BENCH_BUILD_DIR, 0);
    return true;
}();

int count_lines(const char* text) {
    int n = 0;
    for (const char* p = text; (p = std::strstr(p, "\r\n")) != nullptr; p += 2) ++n;
    return n;
}

void BM_SearchThousandPanels(benchmark::State& state) {
    auto panel = vant::test::PanelProcess::start(
        {"--discovery", "0", "--panels", std::to_string(kPanels), "--answer-jitter", "100"});
    setenv("VANTSDK_DISCOVERY_PORT", std::to_string(panel->discovery_port()).c_str(), 1);
    const char* read_ms_text = std::getenv("VANTSDK_DISCOVERY_READ_MS");
    const double read_ms = read_ms_text ? std::atof(read_ms_text) : 500.0;
    std::string buffer(8 << 20, '\0');
    int32_t listed = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        listed = SearchDevice("UDP", "127.255.255.255", buffer.data());
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        if (listed != kPanels || count_lines(buffer.c_str()) != kPanels) {
            state.SkipWithError(("listed " + std::to_string(listed) + " of 1000 panels").c_str());
            break;
        }
    }
    const double tail_ms = kQuietPasses * (kPassPauseMs + read_ms);
    const double per_answer_ms = (seconds * 1000.0 - tail_ms) / kPanels;
    state.counters["listed"] = listed;
    state.counters["listed_ratio"] = static_cast<double>(listed) / kPanels;
    state.counters["ms_per_answer"] = per_answer_ms;
    state.counters["bound_ms_per_answer"] = kPassPauseMs;
    state.counters["per_answer_to_bound"] = per_answer_ms / kPassPauseMs;
    state.counters["quiet_tail_ms"] = tail_ms;
}
BENCHMARK(BM_SearchThousandPanels)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
