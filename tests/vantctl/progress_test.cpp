// The progress line of a transfer as a pure function of its counts and the
// time passed: what it says with nothing counted, a total only, a count only,
// and both.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "progress.h"

namespace {

using vantctl::Amount;
using vantctl::Unit;

TEST(VantctlProgress, LineFromCountsAndTime) {
    struct Case {
        Amount amount;
        double seconds;
        const char* line;
    };
    const std::vector<Case> cases = {
        {{Unit::Rows, std::nullopt, std::nullopt}, 3.7, "reading table user... 3 s"},
        {{Unit::Rows, std::nullopt, 5000}, 2.0, "reading table user: 5000 rows... 2 s"},
        {{Unit::Bytes, std::nullopt, 4200000}, 0.0, "reading table user: 4.2 MB... 0 s"},
        {{Unit::Rows, 1200, std::nullopt}, 3.0, "reading table user: 1200 rows, 400 rows/s, 3 s"},
        {{Unit::Rows, 1200, 5000}, 3.0, "reading table user: 1200 of 5000 rows (24%), 400 rows/s, 10 s left"},
        {{Unit::Bytes, 1000000, 4200000}, 4.0,
         "reading table user: 1.0 of 4.2 MB (23%), 250.0 kB/s, 13 s left"},
        {{Unit::Bytes, 512, 2048}, 1.0, "reading table user: 512 of 2048 bytes (25%), 512 bytes/s, 3 s left"},
        // Done: no time left; nothing done yet: no rate and no guess of the time left.
        {{Unit::Rows, 5000, 5000}, 2.0, "reading table user: 5000 of 5000 rows (100%), 2500 rows/s"},
        {{Unit::Rows, 0, 5000}, 2.0, "reading table user: 0 of 5000 rows (0%)"},
        // No time passed yet: no rate from a division by zero.
        {{Unit::Rows, 10, 20}, 0.0, "reading table user: 10 of 20 rows (50%)"},
        // An empty total is complete; a count past its total shows 100%.
        {{Unit::Bytes, 0, 0}, 1.0, "reading table user: 0 of 0 bytes (100%)"},
        {{Unit::Rows, 30, 20}, 1.0, "reading table user: 30 of 20 rows (100%), 30 rows/s"},
        // A clock that went backwards counts as no time.
        {{Unit::Rows, std::nullopt, std::nullopt}, -5.0, "reading table user... 0 s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vantctl::progress_line("reading table user", c.amount, c.seconds), c.line) << c.line;
}

TEST(VantctlProgress, AmountsForPeople) {
    EXPECT_EQ(vantctl::amount_text(1, Unit::Rows), "1 row");
    EXPECT_EQ(vantctl::amount_text(0, Unit::Rows), "0 rows");
    EXPECT_EQ(vantctl::amount_text(1, Unit::Bytes), "1 byte");
    EXPECT_EQ(vantctl::amount_text(9999, Unit::Bytes), "9999 bytes");
    EXPECT_EQ(vantctl::amount_text(10000, Unit::Bytes), "10.0 kB");
    EXPECT_EQ(vantctl::amount_text(33554432, Unit::Bytes), "33.6 MB");
    EXPECT_EQ(vantctl::amount_text(5000000000ULL, Unit::Bytes), "5.0 GB");
}

// A bulk read's longest wait counts its chunks once the first tells their
// size: each chunk and the closing exchange wait their own time-out.
TEST(VantctlProgress, LongestWaitCountsTheChunksOfABulkRead) {
    vantctl::quiet_progress(true);  // no notice or line from these
    const vantctl::WaitLimits limits;
    vantctl::Progress counted(limits, "reading file a", 6000);
    counted.count_chunks(3000);
    counted.transferred(0, 10000);  // nothing moved yet tells no chunk size
    EXPECT_EQ(counted.longest_ms(), 6000);
    // A notice due before the first chunk gives no total that could be too short.
    EXPECT_NE(counted.notice().find("(reading file a; up to 6 s before the first chunk, then up to 3 s for each chunk "
                                    "when replies are lost)"),
              std::string::npos)
        << counted.notice();
    counted.transferred(1000, 10000);  // 10 chunks, then the closing exchange
    EXPECT_EQ(counted.longest_ms(), 6000 + 11 * 3000);
    EXPECT_NE(counted.notice().find("(reading file a; up to 39 s when replies are lost)"), std::string::npos)
        << counted.notice();
    counted.transferred(2000, 10000);  // counted once
    EXPECT_EQ(counted.longest_ms(), 6000 + 11 * 3000);

    vantctl::Progress plain(limits, "writing file a", 6000);
    plain.transferred(1000, 10000);
    EXPECT_EQ(plain.longest_ms(), 6000);
    EXPECT_NE(plain.notice().find("(writing file a; up to 6 s when replies are lost)"), std::string::npos)
        << plain.notice();
    vantctl::quiet_progress(false);
}

}  // namespace
