// GetDeviceData and SetDeviceData of 100,000 users against the panel
// emulator over loopback TCP with "sendpause=0", in MB/s of text (the
// result text read, the record lines written). Wall-clock time: most of
// the work happens in the emulator's process.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "table_fixture.h"

namespace {

constexpr size_t kUsers = 100000;

// Environment for the plug-ins and the emulator, unless the caller set it.
const bool g_env = [] {
    setenv("VANTSDK_PLUGIN_PATH", VANT_BENCH_BUILD_DIR "/lib", 0);
    setenv("VANTSDK_BUILD_DIR", VANT_BENCH_BUILD_DIR, 0);
    return true;
}();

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
