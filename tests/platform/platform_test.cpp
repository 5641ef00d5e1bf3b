/*
 * Exercises the platform layer one function group at a time: library name mapping and loading,
 * secret masking in traces, debug capture, time-zone bias, the tick clock, the re-entrant handle
 * mutex and local IPv4 listing. EnvGuard sets or clears one environment variable for a scope and
 * then puts back its earlier state, so the TZ and plugin-path cases don't leak into each other.
 * Sink tests install a callback, trigger output, then reset the sink with an empty function so
 * later tests are not captured.
 */
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/library.h"
#include "platform/netinfo.h"
#include "platform/timezone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace vp = vant::platform;

namespace {

// Scoped environment override; had_ tells an unset variable from one set to an empty string, so
// the destructor either restores the old text or unsets the name again.
class EnvGuard {
public:
    EnvGuard(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        // A null value unsets the variable for the scope instead of setting it.
        if (value) setenv(name, value, 1); else unsetenv(name);
    }
    ~EnvGuard() {
        if (had_) setenv(name_.c_str(), old_.c_str(), 1); else unsetenv(name_.c_str());
    }
private:
    std::string name_, old_;
    bool had_ = false;
};

TEST(Library, FileNameMapping) {
    // A trailing .dll in either case is replaced, and a bare name gains the same lib prefix and
    // .so suffix.
    EXPECT_EQ(vp::library_file_name("ravixtcp.dll"), "libravixtcp.so");
    EXPECT_EQ(vp::library_file_name("ravixtcp.DLL"), "libravixtcp.so");
    EXPECT_EQ(vp::library_file_name("ravixzone"), "libravixzone.so");
}

TEST(Library, ResolvesThroughPluginPathInOrder) {
    using Answer = int (*)();
    {
        // Colon-separated search list whose first entry does not exist, so finding the module
        // proves that later entries are tried.
        EnvGuard path("VANTSDK_PLUGIN_PATH", "/nonexistent:" TESTPLUG_DIR);
        void* module = vp::load_library("vanttestplug.dll");
        ASSERT_NE(module, nullptr);
        auto fn = reinterpret_cast<Answer>(vp::find_symbol(module, "vant_test_plugin_answer"));
        ASSERT_NE(fn, nullptr);
        EXPECT_EQ(fn(), 42);
        EXPECT_EQ(vp::find_symbol(module, "no_such_symbol"), nullptr);
        vp::unload_library(module);
    }
    {
        EnvGuard path("VANTSDK_PLUGIN_PATH", "/nonexistent");
        EXPECT_EQ(vp::load_library("vanttestplug.dll"), nullptr);
    }
    // A name with "/" is loaded as given.
    void* direct = vp::load_library(TESTPLUG_DIR "/libvanttestplug.so");
    EXPECT_NE(direct, nullptr);
    vp::unload_library(direct);
    // Empty names, null modules and a null unload are each expected to fail quietly rather than
    // crash.
    EXPECT_EQ(vp::load_library(""), nullptr);
    EXPECT_EQ(vp::find_symbol(nullptr, "x"), nullptr);
    vp::unload_library(nullptr);
}

TEST(Trace, SecretsAreMasked) {
    // Only the value is replaced: it runs to a comma or CR/LF, as the tab-led multi-line case
    // shows, and an empty value still becomes ***.
    EXPECT_EQ(vp::mask_secrets("protocol=TCP,passwd=secret,port=1"), "protocol=TCP,passwd=***,port=1");
    EXPECT_EQ(vp::mask_secrets("ComPwd=abc"), "ComPwd=***");
    EXPECT_EQ(vp::mask_secrets("x\tComPwd=a b\r\nnext"), "x\tComPwd=***\r\nnext");
    EXPECT_EQ(vp::mask_secrets("passwd="), "passwd=***");
    EXPECT_EQ(vp::mask_secrets("mypasswd=keep"), "mypasswd=keep");  // not an item start

    std::vector<std::string> seen;
    vp::set_trace_sink([&](std::string_view t) { seen.emplace_back(t); });
    EXPECT_TRUE(vp::trace_enabled());
    // The password only appears once %s is expanded, so masking must apply to the formatted text
    // before the sink sees it.
    vp::trace("ConnectExt  Param=%s, Handle=%x\r\n", "protocol=TCP,passwd=hunter2", 0x10);
    vp::set_trace_sink({});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].find("hunter2"), std::string::npos);
    EXPECT_NE(seen[0].find("passwd=***"), std::string::npos);
}

TEST(Debug, CaptureReceivesText) {
    std::string got;
    vp::set_debug_sink([&](std::string_view t) { got += t; });
    vp::debug_output("VantLastError!socket error\r\n");
    vp::set_debug_sink({});
    EXPECT_EQ(got, "VantLastError!socket error\r\n");
}

TEST(TimeZone, StandardBiasIgnoresDaylight) {
    {
        EnvGuard tz("TZ", "UTC");
        EXPECT_EQ(vp::timezone_bias_minutes(), 0);
    }
    {
        EnvGuard tz("TZ", "CST-8");
        // POSIX TZ offsets count west as positive, so CST-8 is eight hours east and the bias,
        // minutes added to local time to reach UTC, is -480.
        EXPECT_EQ(vp::timezone_bias_minutes(), -480);
    }
    {
        // Daylight rules are present, but only the standard offset of five hours, 300 minutes,
        // counts.
        EnvGuard tz("TZ", "EST5EDT,M3.2.0,M11.1.0");
        EXPECT_EQ(vp::timezone_bias_minutes(), 300);
    }
    vp::timezone_bias_minutes();  // re-read the process zone after the guards
}

TEST(Clock, TickAdvancesWithSleep) {
    uint32_t start = vp::tick_ms();
    vp::sleep_ms(20);
    // Unsigned subtraction keeps the elapsed time right even if the 32-bit tick wraps between the
    // two reads.
    uint32_t elapsed = vp::tick_ms() - start;
    EXPECT_GE(elapsed, 20u);
    // Zero and negative sleeps must return rather than block.
    vp::sleep_ms(0);
    vp::sleep_ms(-5);
}

TEST(HandleMutex, ReentrantAndBounded) {
    vp::HandleMutex mutex;
    ASSERT_TRUE(mutex.lock_for(100));
    // Each lock_for adds one hold, so two unlocks are needed before another thread can take it.
    ASSERT_TRUE(mutex.lock_for(100));  // the same thread takes it again
    std::atomic<int> other{-1};
    std::thread t([&] { other = mutex.lock_for(50) ? 1 : 0; });
    t.join();
    EXPECT_EQ(other, 0);  // held: the other thread gives up after its wait
    mutex.unlock();
    mutex.unlock();
    // After both unlocks the second thread gets the mutex within its wait and releases it, leaving
    // it free.
    std::thread t2([&] {
        other = mutex.lock_for(50) ? 1 : 0;
        if (other == 1) mutex.unlock();
    });
    t2.join();
    EXPECT_EQ(other, 1);
}

TEST(NetInfo, LoopbackIsListed) {
    auto addresses = vp::local_ipv4_addresses();
    // Addresses come back as dotted strings, so loopback is looked up by its text.
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), "127.0.0.1"), addresses.end());
}

}  // namespace
