// What vantctl says about a result code where it came back, and its checks of
// connection texts, addresses and text input, as pure functions: each case
// names the cause that was meant, never another one the same code has
// elsewhere.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "checks.h"
#include "errors.h"

namespace {

using vantctl::Doing;

// Each case pairs a result code with what vantctl was doing when it came back, so one code is
// checked against each of its meanings; for example, -101 during a broadcast must name the
// password, while -101 in an exchange must name a field name and never a password.
TEST(VantctlMessages, EachCodeNamesItsCauseWhereItCameBack) {
    struct Case {
        int32_t code;
        Doing doing;
        std::vector<std::string> said;  // in the message or its advice
        // Texts belonging to another meaning of the same code; these must appear in neither the
        // message nor the advice.
        std::vector<std::string> not_said;
    };
    const std::vector<Case> cases = {
        // A broadcast change refused for its password, as the panel's byte
        // passes through ModifyPassword (-101) and ModifyIPAddressEx (-97),
        // or as a password refusal in either sign.
        {-101, Doing::Broadcast, {"refused the password", "VANTCTL_PASSWORD"}, {"field name", "schema"}},
        {-97, Doing::Broadcast, {"refused the password"}, {"sessions from this host"}},
        {-99, Doing::Broadcast, {"refused the password"}, {"passwd="}},
        {99, Doing::Broadcast, {"refused the password"}, {"passwd="}},
        {-1, Doing::Broadcast, {"could not be sent", "refused one of its settings", "--ip, --mask and --gateway"},
         {"write, count or delete"}},
        {-2, Doing::Broadcast, {"no panel answered", "--address"}, {"ipaddress=", "port="}},
        {-13, Doing::Broadcast, {"secured", "password changes"}, {"passwd="}},
        // setip and setpass read the password: never advise a connection text.
        {13, Doing::Broadcast, {"VANTCTL_PASSWORD", "standard input"}, {"passwd="}},
        {-98, Doing::Broadcast, {"VANTCTL_PASSWORD", "standard input"}, {"passwd="}},
        {98, Doing::Broadcast, {"VANTCTL_PASSWORD", "standard input"}, {"passwd="}},
        {-120, Doing::Broadcast, {"VANTCTL_PASSWORD", "standard input"}, {"passwd="}},
        {-14, Doing::Broadcast, {"VANTCTL_PASSWORD", "standard input"}, {"passwd="}},
        {-99, Doing::Connecting, {"passwd="}, {"VANTCTL_PASSWORD"}},
        // The same codes from a connected panel keep their own meaning.
        {-101, Doing::Exchange, {"field name", "vantctl table list"}, {"password"}},
        {-97, Doing::Connecting, {"sessions from this host", "error 101"}, {"ModifyIPAddressEx", "signature"}},
        {-13, Doing::Connecting, {"derived-key authentication"}, {"broadcast"}},
        {-101, Doing::ReadingFile, {"field without a name"}, {"ModifyPassword"}},
        {-2, Doing::Connecting, {"ipaddress= and port="}, {}},
        // A transfer fault while connecting is no time-out.
        {-9, Doing::Connecting, {"description arrived damaged", "CRC-32"}, {"--timeout"}},
        {-109, Doing::Connecting, {"description arrived damaged", "offset"}, {"--timeout"}},
        {-117, Doing::Connecting, {"description arrived damaged"}, {"--timeout"}},
        {-107, Doing::Connecting, {"description could not be read", "--timeout"}, {}},
        // A damaged file offline is no connection.
        {-107, Doing::ReadingFile, {"record size", "damaged", ".vbak"}, {"connecting", "--timeout"}},
        {-105, Doing::ReadingFile, {"past the end of the file", "cut or damaged"}, {"schema"}},
        {-101, Doing::ReadingFile, {"field without a name"}, {"schema does not list"}},
        // Refusals of table writes, the panel's error numbers negated.
        {-32, Doing::Exchange, {"key field"}, {"unknown result code"}},
        {-21, Doing::Exchange, {"malformed", "each field once"}, {"unknown result code"}},
        {-33, Doing::Exchange, {"the panel refused: a read condition", "its error 33", "--where"},
         {"unknown result code"}},
        {-30, Doing::Exchange, {"the panel refused: the panel has no table", "its error 30"}, {"unknown result code"}},
    };
    for (const auto& c : cases) {
        // Message and advice are joined with "; " so a single search covers both; a said text
        // passes if found in either, and a not_said text fails wherever it appears.
        const std::string text = vantctl::error_message(c.code, c.doing) + "; " + vantctl::error_advice(c.code, c.doing);
        for (const auto& s : c.said)
            EXPECT_NE(text.find(s), std::string::npos) << c.code << " " << static_cast<int>(c.doing) << ": " << text;
        for (const auto& s : c.not_said)
            EXPECT_EQ(text.find(s), std::string::npos) << c.code << " " << static_cast<int>(c.doing) << ": " << text;
    }
}

// connection_value_problem returns an empty string for an accepted text, otherwise a sentence
// naming the key, the bad value and the range: port 1 to 65535, timeout 1 to 600000, sendpause 0
// to 600000.
TEST(VantctlChecks, ConnectionTextNumbersNameTheKeyAndRange) {
    struct Case {
        std::string text;
        std::string problem;  // empty: accepted
    };
    // Each case appends only the keys under test to this prefix; a text with no port= is still
    // accepted.
    const std::string tcp = "protocol=TCP,ipaddress=127.0.0.1,";
    // Both ends of each range are accepted, and one past either end is refused: port=0 and
    // port=65536, timeout=0 and timeout=600001.
    const std::vector<Case> cases = {
        {tcp + "port=4370,timeout=3000", ""},
        {tcp + "port=1,timeout=1,sendpause=0", ""},
        {tcp + "port=65535,timeout=600000", ""},
        {tcp + "timeout=2000", ""},  // the SDK's default port
        {tcp + "port=0", "port=0 is no port number: give a number from 1 to 65535"},
        {tcp + "port=65536", "port=65536 is no port number: give a number from 1 to 65535"},
        {tcp + "port=70000", "port=70000 is no port number"},
        {tcp + "port=abc", "port=abc is no port number"},
        {tcp + "port=", "port= is no port number"},
        {tcp + "port=-1", "port=-1 is no port number"},
        {"protocol=UDP,ipaddress=127.0.0.1,port=99999", "port=99999 is no port number"},
        {tcp + "port=4370,timeout=abc", "timeout=abc is no time-out: give the milliseconds, a number from 1 to 600000"},
        {tcp + "timeout=0", "timeout=0 is no time-out"},
        {tcp + "timeout=600001", "timeout=600001 is no time-out"},
        {tcp + "sendpause=x", "sendpause=x is no pause: give the milliseconds, a number from 0 to 600000"},
        // A serial line's port names its device.
        {"protocol=RS485,port=/dev/ttyS0,deviceid=1", ""},
    };
    for (const auto& c : cases) {
        const std::string problem = vantctl::connection_value_problem(c.text);
        // An accepted case must give exactly an empty string; a refused case needs only a
        // substring match, so "port=70000 is no port number" passes although the full message goes
        // on to give the range.
        if (c.problem.empty())
            EXPECT_EQ(problem, "") << c.text;
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.text << ": " << problem;
    }
}

TEST(VantctlChecks, AddressesAndNetmasks) {
    struct Case {
        std::string value;
        bool netmask;
        std::string problem;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"127.0.0.42", false, ""},
        {"0.0.0.0", false, ""},
        {"255.255.255.255", false, ""},
        {"255.255.255.0", true, ""},
        {"255.0.0.0", true, ""},
        {"255.255.255.255", true, ""},
        {"1.2.3", false, "no IPv4 address"},
        {"1.2.3.4.5", false, "no IPv4 address"},
        {"1.2.3.256", false, "no IPv4 address"},
        {"1.2.3.4,ComPwd=x", false, "no IPv4 address"},
        {"a.b.c.d", false, "no IPv4 address"},
        {"1..2.3", false, "no IPv4 address"},
        {"01234.1.1.1", false, "no IPv4 address"},
        {"", false, "no IPv4 address"},
        {" 1.2.3.4", false, "no IPv4 address"},
        {"255.0.255.0", true, "no netmask"},
        {"0.255.255.255", true, "no netmask"},
    };
    for (const auto& c : cases) {
        // The first argument is echoed in the message, so the expected text is built as "--ip '" +
        // value + "' is ".
        const std::string problem = vantctl::address_problem("--ip", c.value, c.netmask);
        if (c.problem.empty())
            EXPECT_EQ(problem, "") << c.value;
        else
            EXPECT_NE(problem.find("--ip '" + c.value + "' is " + c.problem), std::string::npos) << problem;
    }
    EXPECT_EQ(vantctl::ipv4_value("127.0.0.1"), 0x7F000001u);
}

// search, setip and setpass: the medium, a network destination and the MAC,
// checked before a broadcast goes out.
TEST(VantctlChecks, BroadcastMediumAddressAndMac) {
    struct Case {
        std::string type, address;
        // nullopt stands for no --mac given, which these cases accept.
        std::optional<std::string> mac;
        std::string problem;  // empty: accepted
    };
    // Medium names are case sensitive, so "udp" is refused. For RS485 and SerialPort, the address
    // is a device name and is not checked as IPv4. A MAC must be six two-digit hex pairs separated
    // by colons; either letter case is accepted, but dashes, a short last pair, a non-hex digit or
    // trailing text are refused.
    const std::vector<Case> cases = {
        {"UDP", "127.255.255.255", "02:56:50:00:00:01", ""},
        {"Ethernet", "192.168.1.255", "02:ab:CD:00:00:0f", ""},
        {"Eth", "10.255.255.255", std::nullopt, ""},
        {"RS485", "/dev/ttyS0", "02:56:50:00:00:01", ""},
        {"SerialPort", "COM3", std::nullopt, ""},
        {"FOO", "127.255.255.255", std::nullopt, "--type 'FOO' is no medium"},
        {"udp", "127.255.255.255", std::nullopt, "--type 'udp' is no medium"},
        {"UDP", "abc", std::nullopt, "--address 'abc' is no IPv4 address"},
        {"UDP", "127.255.255", std::nullopt, "--address '127.255.255' is no IPv4 address"},
        {"UDP", "127.255.255.255", "zz", "--mac 'zz' is no MAC address"},
        {"UDP", "127.255.255.255", "02:56:50:00:00:1", "--mac '02:56:50:00:00:1' is no MAC address"},
        {"UDP", "127.255.255.255", "02-56-50-00-00-01", "is no MAC address"},
        {"UDP", "127.255.255.255", "02:56:50:00:00:0g", "is no MAC address"},
        {"UDP", "127.255.255.255", "02:56:50:00:00:01,IP=1.2.3.4", "is no MAC address"},
    };
    for (const auto& c : cases) {
        // An empty result means the medium, address and MAC are all accepted.
        const std::string problem = vantctl::broadcast_problem(c.type, c.address, c.mac);
        if (c.problem.empty())
            EXPECT_EQ(problem, "") << c.type << " " << c.address;
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.type << " " << c.address << ": " << problem;
    }
}

TEST(VantctlChecks, TextInputRefusesBinary) {
    struct Case {
        std::string input;
        std::string problem;  // empty: accepted
    };
    // Cases holding NUL are built with an explicit length, so the byte stays in the string instead
    // of ending it. The overlong and surrogate sequences are refused as not UTF-8, and a multibyte
    // sequence left unfinished at the end is reported as cut.
    const std::vector<Case> cases = {
        {"Pin,Name\r\n1,Ada\n2,\tBob\n", ""},
        {"Pin,Name\n1,Zoë 山\n", ""},
        {"", ""},
        {std::string("\x7f\x45\x4c\x46\x02", 5), "line 1, byte 1 (0x7F): a control character"},
        {std::string("Pin\n1\n\0", 7), "line 3, byte 7 (0x00): a control character"},
        {"Pin\n\x1b[1m\n", "line 2, byte 5 (0x1B)"},
        {"Pin\n\xe9t\xe9\n", "line 2, byte 5 (0xE9): not UTF-8"},
        {"Pin\n\xc0\x80\n", "not UTF-8"},         // an overlong NUL
        {"Pin\n\xed\xa0\x80\n", "not UTF-8"},     // a surrogate
        {"Pin\n\xe5\xb1", "cut at the end"},
    };
    for (const auto& c : cases) {
        const std::string problem = vantctl::text_input_problem(c.input);
        // As above, an accepted input must give exactly an empty string, while a refused one needs
        // only the expected substring.
        if (c.problem.empty())
            EXPECT_EQ(problem, "") << c.input;
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

}  // namespace
