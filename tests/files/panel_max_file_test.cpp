// The emulator's --max-file flag: its values and its refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panel/options.h"

namespace vant::panel {
namespace {

// Puts the program name first, as argv[0], and gives no environment password.
ParseResult parse(std::vector<const char*> args) {
    args.insert(args.begin(), "vantpanel");
    return parse_options(static_cast<int>(args.size()), args.data(), nullptr);
}

TEST(PanelMaxFile, ValuesAndRefusals) {
    // With no flag the limit is 33554432 bytes, also the largest value accepted below.
    EXPECT_EQ(parse({}).options.max_file, 33554432u);
    struct Case {
        const char* value;
        bool accepted;
        uint32_t max_file;
    };
    // 0 is accepted; one byte over the largest, a negative, a unit suffix and an empty value are
    // refused.
    for (const Case c : {Case{"0", true, 0}, Case{"1000", true, 1000}, Case{"33554432", true, 33554432},
                         Case{"33554433", false, 0}, Case{"-1", false, 0}, Case{"1k", false, 0}, Case{"", false, 0}}) {
        SCOPED_TRACE(c.value);
        const ParseResult r = parse({"--max-file", c.value});
        EXPECT_EQ(r.status == ParseResult::Status::run, c.accepted) << r.message;
        if (c.accepted) EXPECT_EQ(r.options.max_file, c.max_file);
        else EXPECT_NE(r.message.find("--max-file"), std::string::npos);
    }
    // The flag with no value after it is an error as well.
    EXPECT_EQ(parse({"--max-file"}).status, ParseResult::Status::error);
    EXPECT_NE(help_text().find("--max-file"), std::string::npos);
}

}  // namespace
}  // namespace vant::panel
