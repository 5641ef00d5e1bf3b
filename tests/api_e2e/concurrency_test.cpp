// Eight threads share two handles to one panel, mixing parameter writes and
// reads: every reply must be the answer to its own request (no lost or
// crossed replies), and the build under ThreadSanitizer shows no race.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "panel_process.h"
#include "vantsdk/vantsdk.h"

namespace {

TEST(ApiConcurrency, EightThreadsTwoHandles) {
    auto panel = vant::test::PanelProcess::start({"--tcp", "0"});
    std::string text = "protocol=TCP,ipaddress=" + panel->host() + ",port=" + std::to_string(panel->tcp_port()) +
                       ",timeout=5000,sendpause=0,passwd=";
    int32_t error = 0;
    void* handles[2] = {ConnectExt(text.c_str(), &error), ConnectExt(text.c_str(), &error)};
    ASSERT_NE(handles[0], nullptr) << error;
    ASSERT_NE(handles[1], nullptr) << error;

    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    std::atomic<int> mismatches{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            void* h = handles[t % 2];
            std::string name = "Thread" + std::to_string(t);
            for (int r = 0; r < kRounds; ++r) {
                std::string value = std::to_string(t * 1000 + r);
                if (SetDeviceParam(h, (name + "=" + value).c_str()) != 0) {
                    ++failures;
                    continue;
                }
                char buf[128] = {};
                if (GetDeviceParam(h, buf, sizeof buf, name.c_str()) != 0) {
                    ++failures;
                    continue;
                }
                if (std::string(buf) != name + "=" + value) ++mismatches;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(Disconnect(handles[0]), 0);
    EXPECT_EQ(Disconnect(handles[1]), 0);
}

}  // namespace
