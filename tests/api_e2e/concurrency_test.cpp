// Eight threads share two handles to one panel, mixing parameter writes and
// reads: every reply must be the answer to its own request (no lost or
// crossed replies), and the build under ThreadSanitizer shows no race.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

// Calls on a handle while another thread disconnects it and connects again,
// 1,000 rounds: a call either runs on a live handle (its answer is its own) or
// finds none (-206); Disconnect waits for the calls in flight before it frees
// the handle, so nothing reads freed memory (the sanitizer builds check that).
TEST(ApiConcurrency, CallsWhileDisconnectingAndReconnecting) {
    auto panel = vant::test::PanelProcess::start({"--tcp", "0"});
    const std::string text = "protocol=TCP,ipaddress=" + panel->host() + ",port=" +
                             std::to_string(panel->tcp_port()) + ",timeout=2000,sendpause=0,passwd=";
    int32_t error = 0;
    std::atomic<void*> current{ConnectExt(text.c_str(), &error)};
    ASSERT_NE(current.load(), nullptr) << error;

    constexpr int kCallers = 4;
    constexpr int kRounds = 1000;
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, answered{0}, gone{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kCallers; ++t) {
        callers.emplace_back([&, t] {
            while (!stop.load()) {
                void* h = current.load();
                char buf[128] = {};
                int32_t r = 0;
                switch (t % 4) {
                    case 0:
                        r = GetDeviceParam(h, buf, sizeof buf, "DeviceName");
                        if (r == 0 && std::string(buf).rfind("DeviceName=", 0) != 0) ++wrong;
                        break;
                    case 1:
                        r = GetDeviceDataCount(h, "user", "", "");
                        if (r > 0) ++wrong;  // the table stays empty
                        break;
                    case 2: r = SetParameters(h, "timeout=2000"); break;
                    default: {
                        std::vector<char> rows(4096);
                        r = GetDeviceData(h, rows.data(), 4096, "user", "*", "", "");
                        if (r > 0) ++wrong;
                        break;
                    }
                }
                if (r >= 0) {
                    ++answered;
                } else if (r == -206) {
                    ++gone;
                } else {
                    ++wrong;  // neither an answer nor a handle that is gone
                }
                // Leave the reconnecting thread some of the machine.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    int disconnect_failures = 0, connect_failures = 0;
    for (int round = 0; round < kRounds; ++round) {
        void* old = current.load();
        if (round % 2 == 0) {
            // Replace, then disconnect the old one while calls may still be on it.
            void* fresh = ConnectExt(text.c_str(), &error);
            if (fresh == nullptr) ++connect_failures;
            current.store(fresh);
            if (Disconnect(old) != 0) ++disconnect_failures;
        } else {
            // Disconnect first: calls in the gap find no handle.
            if (Disconnect(old) != 0) ++disconnect_failures;
            void* fresh = ConnectExt(text.c_str(), &error);
            if (fresh == nullptr) ++connect_failures;
            current.store(fresh);
        }
        // A disconnected handle answers -206 at once, also to a second Disconnect.
        char buf[16];
        EXPECT_EQ(GetDeviceParam(old, buf, sizeof buf, "DeviceName"), -206);
        EXPECT_EQ(Disconnect(old), -100);
    }
    stop.store(true);
    for (auto& th : callers) th.join();
    EXPECT_EQ(Disconnect(current.load()), 0);
    EXPECT_EQ(connect_failures, 0);
    EXPECT_EQ(disconnect_failures, 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(answered.load(), 0);
    EXPECT_GT(gone.load(), 0);
}

}  // namespace
