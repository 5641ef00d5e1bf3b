// The emulator's logic in-process: options, the files folder, every
// authentication path, the session header rules, parameters, control,
// bulk transfer and the fault switches, driven through Session::handle.
#include <gtest/gtest.h>

#include "test_data.h"
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include "common/crc32.h"
#include "panel/discovery.h"
#include "panel/auth.h"
#include "panel/file_store.h"
#include "panel/log.h"
#include "panel/options.h"
#include "panel/panel.h"
#include "panel/schema.h"
#include "panel/session.h"
#include "panel_host.h"
#include "tables/schema.h"
#include "vantsdk/portix.h"
#include "vantsdk/ravixutils.h"
#include "vantsdk/talven.h"

namespace fs = std::filesystem;
using namespace vant::panel;
using vant::test::bytes_of;
using vant::test::file_request;
using vant::test::PanelHost;
using vant::test::text_of;

namespace {

// env_password is what parse_options takes from the environment; the PasswordFromEnvironmentOrFlag
// test shows a flag wins over it.
ParseResult parse(std::vector<const char*> args, const char* env_password = nullptr) {
    args.insert(args.begin(), "vantpanel");
    return parse_options(static_cast<int>(args.size()), args.data(), env_password);
}

// Help and error results both throw, with the parser's message as the exception text.
PanelOptions options_of(std::vector<const char*> args) {
    auto r = parse(std::move(args));
    if (r.status != ParseResult::Status::run) throw std::runtime_error(r.message);
    return r.options;
}

// The key buffer starts zeroed, and the result is read up to its first NUL.
std::string comm_key(const std::string& password) {
    char key[RAVIXUTIL_COMMKEY_SIZE] = {};
    RavixUtil_MakeCommKey(password.c_str(), key);
    return key;
}

// The 64-byte output starts zeroed and is read as a NUL-ended text.
std::string area_code(const std::string& area) {
    char out[64] = {};
    Create_AreaCode_String(area.c_str(), out);
    return out;
}

// A panel and one session on a medium, reached through a PanelHost.
struct Rig {
    // Members are built in declaration order, so panel exists before the session built from it;
    // the host's send runs deliver at once, and its receive takes from inbox.
    explicit Rig(std::vector<const char*> args, Medium medium = Medium::tcp)
        : panel(options_of(std::move(args))), session(std::make_unique<Session>(panel, medium, "test")),
          host([this](const vant::wire::Frame& f) { deliver(f); },
               [this](std::chrono::milliseconds) -> std::optional<vant::wire::Frame> {
                   // The wait is ignored: an empty inbox means no reply at once, so a dropped
                   // reply shows up without any delay.
                   if (inbox.empty()) return std::nullopt;
                   auto f = std::move(inbox.front());
                   inbox.pop_front();
                   return f;
               }) {}

    // Replies are queued, not sent; last_delay records the delay the panel asked for, which is
    // never waited out here.
    void deliver(const vant::wire::Frame& f) {
        Outgoing out = session->handle(f);
        last_delay = out.delay_ms;
        for (auto& r : out.frames) inbox.push_back(std::move(r));
    }
    // A new connection: a new session, a fresh host state.
    void reconnect() {
        // The panel, and with it its store and credentials, stays; only the session and the host's
        // view are new.
        session = std::make_unique<Session>(panel, Medium::tcp, "test");
        inbox.clear();
        // Both ids back to 0 and headers on again, as a host starts a fresh connection.
        host.session_id = host.replay_id = 0;
        host.use_header = true;
    }

    // Must stay declared before session, which is built from it.
    Panel panel;
    std::unique_ptr<Session> session;
    std::deque<vant::wire::Frame> inbox;
    uint32_t last_delay = 0;
    // Declared last: its callbacks use inbox and session, built before it.
    PanelHost host;
};

// The open path of the protocol layer for one mode, as far as the panel's
// answers lead; returns the last reply.
vant::wire::Frame open_session(Rig& rig, AuthMode mode, const std::string& password, std::string area_override = "") {
    PanelHost& h = rig.host;
    // Every mode begins with 118; its reply code tells which path the panel expects.
    auto r = h.exchange(118);
    switch (mode) {
        case AuthMode::open: return r;
        case AuthMode::password:
            // 205 asks for the password, which a second 118 carries.
            EXPECT_EQ(r.code, 205);
            return h.exchange(118, password);
        case AuthMode::commkey:
            EXPECT_EQ(r.code, 201);
            // Command 1 goes without a session header and carries the password as it is.
            h.use_header = false;
            return h.exchange(1, password);
        // The panel answers command 1 with 201 and a single 98, sending the host on to 123 with
        // the key and the area letter O.
        case AuthMode::commkey98:
            h.use_header = false;
            r = h.exchange(1, password);
            EXPECT_EQ(r.code, 201);
            EXPECT_EQ(r.payload, std::vector<uint8_t>{98});
            return h.exchange(123, "commKey=" + password + ",area=O");
        case AuthMode::derived:
            // 210 with the payload 1, 0 asks for the key derived from the password on command 1.
            EXPECT_EQ(r.code, 210);
            EXPECT_EQ(r.payload, (std::vector<uint8_t>{1, 0}));
            h.use_header = false;
            return h.exchange(1, comm_key(password));
        // Here the payload after the two first bytes is the area name; 130 carries the derived key
        // and the area code, unlike the other modes still with headers on.
        case AuthMode::derived_area: {
            EXPECT_EQ(r.code, 210);
            EXPECT_GE(r.payload.size(), 3u);
            EXPECT_EQ(r.payload[0], 1);
            EXPECT_EQ(r.payload[1], 0x9C);
            const std::string area(r.payload.begin() + 2, r.payload.end());
            // area_override replaces the computed code, so a test can send a wrong one.
            const std::string code = area_override.empty() ? area_code(area) : area_override;
            return h.exchange(130, "commKey=" + comm_key(password) + ",area=" + code);
        }
    }
    // Reached only if mode is none of the cases above.
    return r;
}

using vant::test::random_bytes;

// A 30-character text over and over, its bytes raised by 0, 1 or 2 in turn each 4096 bytes: at i =
// 8192 the shift is (8192 / 4096) % 3 = 2.
std::vector<uint8_t> compressible_bytes(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>("access-control panel log line "[i % 30] + (i / 4096) % 3);
    return v;
}

// Each call gives a new folder named with this prefix; the tests remove it themselves.
std::string temp_dir() { return vant::test::make_temp_dir("panel-core"); }

}  // namespace

TEST(PanelOptions, DefaultsAndEndpoints) {
    auto r = parse({});
    ASSERT_EQ(r.status, ParseResult::Status::run);
    EXPECT_EQ(r.options.tcp_port, 4370);
    EXPECT_EQ(r.options.udp_port, 4370);
    // No USB endpoint unless asked for.
    EXPECT_FALSE(r.options.usb_port);
    EXPECT_EQ(r.options.auth, AuthMode::open);
    EXPECT_EQ(r.options.bind_address, "127.0.0.1");

    // Faults may be given as "--fault=x" or "--fault x", and are kept in the order given.
    r = parse({"--usb", "0", "--fault", "drop=3", "--fault=stale", "--fault", "delay=250"});
    ASSERT_EQ(r.status, ParseResult::Status::run) << r.message;
    // With --usb given, the TCP port is left unset.
    EXPECT_FALSE(r.options.tcp_port);
    EXPECT_EQ(r.options.usb_port, 0);
    ASSERT_EQ(r.options.faults.size(), 3u);
    EXPECT_EQ(r.options.faults[0].kind, FaultSpec::Kind::drop);
    EXPECT_EQ(r.options.faults[0].value, 3u);
    EXPECT_EQ(r.options.faults[2].value, 250u);
}

TEST(PanelOptions, PasswordFromEnvironmentOrFlag) {
    // An environment password alone turns the mode to password.
    auto r = parse({"--tcp", "0"}, "from-env");
    EXPECT_EQ(r.options.password, "from-env");
    EXPECT_EQ(r.options.auth, AuthMode::password);  // a set password is never left unchecked
    // The flag's password replaces the environment's, and the chosen mode is kept.
    r = parse({"--tcp", "0", "--password", "flag", "--auth", "derived"}, "from-env");
    EXPECT_EQ(r.options.password, "flag");
    EXPECT_EQ(r.options.auth, AuthMode::derived);
}

TEST(PanelOptions, RefusesBadArguments) {
    // Each case must be refused with a message.
    const std::vector<std::vector<const char*>> cases = {
        {"--tcp"},          {"--tcp", "65536"},       {"--tcp", "x"},        {"--auth", "none"},
        {"--fault", "drop"}, {"--fault", "drop=0"},   {"--fault", "crc=2"},  {"--fault", "jam"},
        {"--rtlog", "odd"}, {"--chunk", "8"},         {"--param", "a,b=1"},  {"--serial=1"},
        {"--address", "0"}, {"--unknown"},
    };
    for (const auto& c : cases) {
        auto r = parse(c);
        EXPECT_EQ(r.status, ParseResult::Status::error) << c[0] << " " << (c.size() > 1 ? c[1] : "");
        EXPECT_FALSE(r.message.empty());
    }
    EXPECT_EQ(parse({"--help"}).status, ParseResult::Status::help);
    // The help names every endpoint flag and every fault form.
    for (const char* flag : {"--tcp", "--udp", "--usb", "--serial", "--bind", "--auth", "--password", "--files",
                             "--schema", "--db", "--fault", "drop=N", "delay=MS", "stale", "crc", "offset"})
        EXPECT_NE(help_text().find(flag), std::string::npos) << flag;
}

// The option table: --name=value and --name value alike, and the checks kept.
TEST(PanelOptions, ValuesInlineOrSeparateAndAPasswordModeNeedsAPassword) {
    // An inline value is split at the first "=" after the flag, so "--param=LockOpenDelay=3" gives
    // the pair LockOpenDelay, 3.
    auto r = parse({"--tcp=0", "--udp", "4371", "--param=LockOpenDelay=3", "--param", "DeviceName=x"});
    ASSERT_EQ(r.status, ParseResult::Status::run) << r.message;
    EXPECT_EQ(r.options.tcp_port, 0);
    EXPECT_EQ(r.options.udp_port, 4371);
    ASSERT_EQ(r.options.params.size(), 2u);
    // Parameters are kept as name and value pairs, in the order given.
    EXPECT_EQ(r.options.params[0].second, "3");
    EXPECT_EQ(r.options.params[1].first, "DeviceName");

    // Each mode that checks a secret is refused without one, with a message naming
    // VANTPANEL_PASSWORD, and runs once the environment gives "pw".
    for (const char* mode : {"password", "commkey", "commkey-98", "derived", "derived-area"}) {
        r = parse({"--tcp", "0", "--auth", mode});
        EXPECT_EQ(r.status, ParseResult::Status::error) << mode;
        EXPECT_NE(r.message.find("VANTPANEL_PASSWORD"), std::string::npos) << r.message;
        EXPECT_EQ(parse({"--tcp", "0", "--auth", mode}, "pw").status, ParseResult::Status::run) << mode;
    }
    EXPECT_EQ(parse({"--auth", "open"}).status, ParseResult::Status::run);
    // Each refusal names the flag and its range.
    r = parse({"--chunk", "8"});
    // The message names the flag and its range.
    EXPECT_NE(r.message.find("--chunk needs a size 64-65532"), std::string::npos) << r.message;
    r = parse({"--wifi=yes"});
    EXPECT_EQ(r.status, ParseResult::Status::error);
    // Every flag of the table is in the help, with its group.
    for (const char* flag : {"--address", "--area", "--max-file", "--rtlog", "--logfmt", "--wifi", "--param", "--compress",
                             "--chunk", "--discovery", "--panels", "--panel-ip", "--answer-jitter", "--secured",
                             "--pwchange", "--open-limit", "--idle-limit", "--per-source", "--users", "--events", "--seed", "--rt-batch",
                             "--rt-queue", "--control", "Faults", "Examples"})
        EXPECT_NE(help_text().find(flag), std::string::npos) << flag;
}

TEST(PanelLog, ThrottleLetsOneLineAnIntervalThroughAndCountsTheRest) {
    using namespace std::chrono_literals;
    // One line per second passes.
    LogThrottle throttle(1s);
    // A fixed point of the throttle's clock, so the steps depend on no real time.
    const auto t0 = LogThrottle::Clock::time_point{} + 100s;
    struct Step {
        std::chrono::milliseconds at;
        std::optional<uint64_t> expected;  // the count of lines held back, or held back itself
    };
    // allow gives nullopt for a line held back, else how many were held since the last line
    // passed: at 5000 ms only the line at 1001 ms had been held.
    const Step steps[] = {
        {0ms, 0u},              // the first line passes
        {1ms, std::nullopt},    {500ms, std::nullopt}, {999ms, std::nullopt},
        {1000ms, 3u},           // a second after the last line: passes, telling of the three
        {1001ms, std::nullopt},
        {5000ms, 1u},           // a quiet spell: the next passes at once
        {6000ms, 0u},
    };
    for (const auto& step : steps)
        EXPECT_EQ(throttle.allow(t0 + step.at), step.expected) << "at " << step.at.count() << " ms";
}

TEST(PanelFiles, NamesThatLeaveTheFolderAreRefused) {
    // Empty, ".", "..", an absolute path, a slash inside and a trailing slash are all refused.
    for (const char* bad : {"", ".", "..", "/etc/passwd", "a/b", "../x", "dir/"})
        EXPECT_FALSE(FileStore::valid_name(bad)) << bad;
    // The explicit length keeps the NUL inside the name, which a C string would end at.
    EXPECT_FALSE(FileStore::valid_name(std::string_view("a\0b", 3)));
    // Dots are only refused as the whole name: "..x", "a..b" and "x.." pass.
    for (const char* good : {"a", "log.txt", "..x", "a..b", "x..", "photo 1.jpg"})
        EXPECT_TRUE(FileStore::valid_name(good)) << good;
}

TEST(PanelFiles, WritesWholeAndNeverFollowsALink) {
    const std::string dir = temp_dir();
    {
        // A store on a folder that already exists, which is left behind for remove_all below.
        FileStore files(dir);
        const auto data = random_bytes(100000, 1);
        ASSERT_EQ(files.write("blob", data), FileStore::Result::ok);
        std::vector<uint8_t> back;
        ASSERT_EQ(files.read("blob", back), FileStore::Result::ok);
        EXPECT_EQ(back, data);
        // A missing file is not_found, not a general failure.
        EXPECT_EQ(files.read("missing", back), FileStore::Result::not_found);
        // A link planted in the folder is not read through.
        fs::create_symlink("/etc/hostname", fs::path(dir) / "link");
        // Only that reading through the link does not succeed is checked, not which refusal comes
        // back.
        EXPECT_NE(files.read("link", back), FileStore::Result::ok);
        // Writing replaces the link itself, never its target.
        ASSERT_EQ(files.write("link", bytes_of("x")), FileStore::Result::ok);
        EXPECT_FALSE(fs::is_symlink(fs::path(dir) / "link"));
    }
    // After the store is gone, since the folder was given to it.
    fs::remove_all(dir);

    std::string owned;
    {
        // An empty path makes the store create a folder of its own.
        FileStore files("");
        owned = files.path();
        // Masked with perms::all so only the read, write and execute bits are compared: the
        // owner's, and none for others.
        EXPECT_EQ(fs::status(owned).permissions() & fs::perms::all, fs::perms::owner_all);
        ASSERT_EQ(files.write("a", bytes_of("x")), FileStore::Result::ok);
    }
    EXPECT_FALSE(fs::exists(owned));  // the private folder goes with the panel
}

TEST(PanelSchema, BuiltinSchemaFitsTheHostAreaAndNamesTheLogFormat) {
    for (const char* rtlog : {"realtimelog", "accessrtlog", "accessrtlog2", "transaction8Bcard"}) {
        const std::string text = builtin_schema(rtlog, true);
        // The schema text must stay under the host's schema area.
        EXPECT_LT(text.size(), kSchemaArea);
        EXPECT_NE(text.find(std::string("\r\n") + rtlog + "=20,"), std::string::npos) << rtlog;
        EXPECT_NE(text.find("\r\nlogfmt=21"), std::string::npos);
    }
    // With "none" and false neither the real-time log line nor logfmt appears.
    const std::string plain = builtin_schema("none", false);
    EXPECT_EQ(plain.find("rtlog="), std::string::npos);
    EXPECT_EQ(plain.find("logfmt"), std::string::npos);
    EXPECT_NE(plain.find("transaction=5,Cardno=i1,Pin=s2,Verified=i3,DoorID=i4,EventType=i5,InOutState=i6,Time_second=i7"),
              std::string::npos);

    // A second user line, a name holding a space and a line numbered 0 are appended to the plain
    // schema.
    const auto shapes = table_shapes(plain + "user=9,Other=i1\r\nbad name=12,x=i1\r\nzero=0,x=i1\r\n");
    ASSERT_FALSE(shapes.empty());
    EXPECT_EQ(shapes[0].name, "user");
    EXPECT_EQ(shapes[0].columns[0].name, "Pin");  // the key comes first
    int users = 0;
    for (const auto& s : shapes) {
        users += s.name == "user";
        EXPECT_NE(s.name, "zero");
        EXPECT_NE(s.name, "bad name");
    }
    EXPECT_EQ(users, 1);  // the first line of a name wins
}

TEST(PanelStore, ParametersAndControlLogPersistInTheDatabaseFile) {
    const std::string dir = temp_dir();
    const std::string db = dir + "/panel.db";
    {
        // Parameters and the control log are kept in the database file at this path.
        Panel panel(options_of({"--db", db.c_str(), "--param", "Door1Drivertime=9"}));
        EXPECT_EQ(panel.store().param("Door1Drivertime"), "9");
        panel.store().set_params({{"Custom", "1"}});
        // The record's options text is what the second panel must read back.
        panel.store().record_control(ControlRecord{1, 2, 3, {4, 5, 6, 7}, "opt"});
        const auto tables = panel.store().table_names();
        EXPECT_NE(std::find(tables.begin(), tables.end(), "transaction"), tables.end());
    }
    {
        // A new panel on the same file sees what the first wrote.
        Panel panel(options_of({"--db", db.c_str(), "--param", "Custom="}));
        EXPECT_EQ(panel.store().param("Door1Drivertime"), "9");
        EXPECT_FALSE(panel.store().param("Custom"));  // an empty --param value removes
        ASSERT_EQ(panel.store().controls().size(), 1u);
        EXPECT_EQ(panel.store().controls()[0].options, "opt");
    }
    fs::remove_all(dir);
}

TEST(PanelStore, ExampleUsersAreWrittenAtStartUpOnce) {
    const std::string dir = temp_dir();
    const std::string db = dir + "/panel.db";
    for (int start = 0; start < 2; ++start) {  // a second start on the same file updates, adds nothing
        Panel panel(options_of({"--db", db.c_str(), "--users", "3"}));
        // The table is looked up through the line the schema gives it.
        const PanelTable* user = panel.table_of_line(panel.schema().table_by_name("user")->line);
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(panel.store().count_rows(user->shape, {}), 3u);
        // The row values v come in this column order: Pin, CardNo, Name.
        RowQuery query;
        query.columns = {static_cast<size_t>(user->column_of("Pin")), static_cast<size_t>(user->column_of("CardNo")),
                         static_cast<size_t>(user->column_of("Name"))};
        std::vector<std::string> rows;
        panel.store().read_rows(user->shape, query, [&](int64_t, std::span<const FieldValue> v) {
            // Pin and Name are read as text, CardNo as a number.
            rows.push_back(std::string(v[0].bytes) + "," + std::to_string(v[1].number) + "," + std::string(v[2].bytes));
        });
        EXPECT_EQ(rows, (std::vector<std::string>{"1,1000001,User 1", "2,1000002,User 2", "3,1000003,User 3"}));
    }
    // A schema without a user table keyed by Pin cannot take them.
    const std::string schema = dir + "/schema.txt";
    // In this schema the user table's first column, its key, is CardNo.
    std::ofstream(schema) << "holiday=3,Holiday=i1,Date=i2\r\nuser=1,CardNo=i1,Pin=s2\r\n";
    try {
        // Building the panel must throw; reaching the next line is a failure.
        Panel panel(options_of({"--schema", schema.c_str(), "--users", "3"}));
        ADD_FAILURE() << "a user table keyed by CardNo took example users";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("--users needs a user table whose key is Pin"), std::string::npos)
            << e.what();
    }
    fs::remove_all(dir);
}

// Every authentication path, with the right and a wrong secret.
TEST(PanelAuth, EveryModeOpensWithTheRightSecretAndRefusesAWrongOne) {
    const std::vector<std::pair<const char*, AuthMode>> modes = {
        {"open", AuthMode::open},           {"password", AuthMode::password}, {"commkey", AuthMode::commkey},
        {"commkey-98", AuthMode::commkey98}, {"derived", AuthMode::derived},   {"derived-area", AuthMode::derived_area},
    };
    for (const auto& [name, mode] : modes) {
        SCOPED_TRACE(name);
        // A password holding "," and "=" must still match in the modes that send it inside a
        // "commKey=...,area=" text.
        Rig rig({"--auth", name, "--password", "s3cret,=x"});
        // Nothing but the session commands before authentication.
        if (mode != AuthMode::open) {
            // Before authentication a parameter read is refused with 201 and error 13.
            auto before = rig.host.exchange(4, "TFEM");
            EXPECT_EQ(before.code, 201);
            EXPECT_EQ(before.payload, std::vector<uint8_t>{13});
            rig.host.session_id = 0;  // a host opening a session starts from SessionID 0
        }
        auto r = open_session(rig, mode, "s3cret,=x");
        EXPECT_EQ(r.code, 200);
        EXPECT_TRUE(rig.session->authenticated());
        // Once authenticated, the same read succeeds.
        EXPECT_EQ(rig.host.exchange(4, "TFEM").code, 200);

        if (mode == AuthMode::open) continue;
        // A new session on the same panel, now with the wrong secret.
        rig.reconnect();
        r = open_session(rig, mode, "wrong");
        EXPECT_EQ(r.code, 201);
        ASSERT_EQ(r.payload.size(), 1u);
        EXPECT_EQ(r.payload[0], 99);  // the host reports -99
        EXPECT_FALSE(rig.session->authenticated());
        // A session refused at opening stays closed to other commands.
        EXPECT_EQ(rig.host.exchange(4, "TFEM").code, 201);
    }
}

// A change that hands the panel only the new key (a password change by
// broadcast): the new password opens a session in every mode that asks for
// one, however the host gives it, and the old one is refused.
TEST(PanelAuth, AChangeInKeyFormHoldsInEveryMode) {
    for (AuthMode mode : {AuthMode::password, AuthMode::commkey, AuthMode::commkey98, AuthMode::derived,
                          AuthMode::derived_area}) {
        SCOPED_TRACE(auth_mode_name(mode));
        Rig rig({"--auth", auth_mode_name(mode), "--password", "old"});
        // Installs the key derived from "new" directly, not the password itself.
        ASSERT_TRUE(rig.panel.credentials().change(comm_key("new"), true));
        // Even modes whose host sends the plain password, not the key, open with "new".
        EXPECT_EQ(open_session(rig, mode, "new").code, 200);
        rig.reconnect();
        // The old password no longer opens a session after the change.
        const auto r = open_session(rig, mode, "old");
        EXPECT_EQ(r.code, 201);
        EXPECT_EQ(r.payload, std::vector<uint8_t>{99});
    }
}

TEST(PanelAuth, AreaCodeAndAreaLetterAreChecked) {
    Rig rig({"--auth", "derived-area", "--password", "pw", "--area", "eu-west-2"});
    // The panel computes the code from "eu-west-2"; a different code is refused with 102.
    auto r = open_session(rig, AuthMode::derived_area, "pw", "EU-WEST-2-00000000");
    EXPECT_EQ(r.code, 201);
    EXPECT_EQ(r.payload, std::vector<uint8_t>{102});
    // Command 1 on a panel that needs the area code: 100 sends the host to it.
    rig.reconnect();
    // On a new session, the host skips 130 and tries command 1 without headers.
    rig.host.exchange(118);
    rig.host.use_header = false;
    r = rig.host.exchange(1, comm_key("pw"));
    // The panel answers 100.
    EXPECT_EQ(r.payload, std::vector<uint8_t>{100});

    // Command 123 is checked for its area letter: O in open_session and D here pass, X is refused
    // with 102.
    Rig letter({"--auth", "commkey-98", "--password", "pw"});
    letter.host.exchange(118);
    letter.host.use_header = false;
    EXPECT_EQ(letter.host.exchange(123, "commKey=pw,area=X").payload, std::vector<uint8_t>{102});
    EXPECT_EQ(letter.host.exchange(123, "commKey=pw,area=D").code, 200);
}

TEST(PanelAuth, EmptyPasswordStillTakesThePasswordPath) {
    Rig rig({"--auth", "password", "--password", ""});
    // The first 118 is still answered 205, although the password is empty.
    EXPECT_EQ(rig.host.exchange(118).code, 205);
    EXPECT_EQ(rig.host.exchange(118).code, 200);  // the second 118 carries the (empty) password
}

TEST(PanelSession, RepliesCarryTheRequestReplayIdAndThePanelSessionId) {
    Rig rig({});
    // The first reply echoes ReplayID 1 and carries the panel's SessionID.
    auto open = rig.host.exchange(118);
    ASSERT_TRUE(open.session);
    EXPECT_EQ(open.session->replay_id, 1);
    EXPECT_NE(open.session->session_id, 0);
    EXPECT_EQ(rig.host.session_id, 0);  // the reply to 118 does not hand over its SessionID
    auto r = rig.host.exchange(4, "TFEM");
    ASSERT_TRUE(r.session);
    // The ReplayID goes up by one with each exchange, and the SessionID stays the panel's.
    EXPECT_EQ(r.session->replay_id, 2);
    EXPECT_EQ(r.session->session_id, open.session->session_id);
    EXPECT_EQ(rig.host.session_id, open.session->session_id);

    // A request that names another session is refused.
    rig.host.session_id = static_cast<uint16_t>(open.session->session_id + 1);
    r = rig.host.exchange(4, "TFEM");
    EXPECT_EQ(r.payload, std::vector<uint8_t>{27});

    // Without a header in the request, none in the reply.
    rig.host.use_header = false;
    // A request without a session header gets a reply without one.
    EXPECT_FALSE(rig.host.exchange(4, "TFEM").session);
}

TEST(PanelSession, ARetriedRequestGetsTheSameReplyWithoutRunningTwice) {
    Rig rig({});
    rig.host.exchange(118);
    const std::vector<uint8_t> control = {1, 1, 1, 5, 0};
    // Built once, so both sends carry the same ReplayID.
    auto request = rig.host.make_request(5, control);
    rig.host.send(request);
    rig.host.send(request);  // the host's second attempt: same ReplayID
    auto first = rig.host.await_reply(request);
    auto second = rig.host.await_reply(request);
    EXPECT_EQ(first.code, 200);
    // Compared as encoded bytes, header included.
    EXPECT_EQ(vant::wire::encode_frame(first), vant::wire::encode_frame(second));
    // The control ran once, although the request came twice.
    EXPECT_EQ(rig.panel.store().controls().size(), 1u);
    // The next exchange runs again.
    EXPECT_EQ(rig.host.exchange(5, control).code, 200);
    EXPECT_EQ(rig.panel.store().controls().size(), 2u);
}

TEST(PanelParams, DefaultsReadsWritesAndWifi) {
    Rig rig({"--wifi"});
    rig.host.exchange(118);
    // Unknown names are left out of the reply, not answered empty.
    auto r = rig.host.exchange(4, "TFEM,CMPT,NoSuchName");
    EXPECT_EQ(text_of(r.payload), "TFEM=0,CMPT=WIFI");
    // The Wi-Fi packet size comes with the bulk time-out, as a connecting host reads both.
    EXPECT_EQ(text_of(rig.host.exchange(4, "WIFIPackSize").payload), "WIFIPackSize=2048,gettimeout=600000");
    // With --wifi, TCP chunks are 2048 bytes, the Wi-Fi packet size.
    EXPECT_EQ(rig.panel.chunk_size(Medium::tcp), 2048u);  // a Wi-Fi panel's chunks fit its packet size

    // A value may hold a space.
    EXPECT_EQ(rig.host.exchange(3, "Door1Drivertime=7,MyParam=a b").code, 200);
    // The reply lists the values in the order they were asked for.
    EXPECT_EQ(text_of(rig.host.exchange(4, "MyParam,Door1Drivertime").payload), "MyParam=a b,Door1Drivertime=7");
    // Malformed writes change nothing.
    for (const char* bad : {"novalue", "=x", "a,b=1", "bad name=1", "x=\x01"}) {
        r = rig.host.exchange(3, bad);
        EXPECT_EQ(r.code, 201) << bad;
        EXPECT_EQ(r.payload, std::vector<uint8_t>{21}) << bad;
    }
    EXPECT_EQ(text_of(rig.host.exchange(4, "Door1Drivertime").payload), "Door1Drivertime=7");

    // Without --wifi the panel reports a LAN link.
    Rig lan({});
    lan.host.exchange(118);
    EXPECT_EQ(text_of(lan.host.exchange(4, "CMPT").payload), "CMPT=LAN");
}

TEST(PanelParams, ComPwdChangesThePasswordOfTheNextSessionAndIsNeverReadBack) {
    Rig rig({"--auth", "password", "--password", "old"});
    ASSERT_EQ(open_session(rig, AuthMode::password, "old").code, 200);
    // ComPwd takes effect for the next session, not this one.
    EXPECT_EQ(rig.host.exchange(3, "ComPwd=new").code, 200);
    // A read of ComPwd returns an empty text, not even "ComPwd=".
    EXPECT_EQ(text_of(rig.host.exchange(4, "ComPwd").payload), "");
    EXPECT_EQ(rig.host.exchange(4, "TFEM").code, 200);  // this session goes on
    rig.reconnect();
    // A new session refuses the old password.
    EXPECT_EQ(open_session(rig, AuthMode::password, "old").code, 201);
    rig.reconnect();
    EXPECT_EQ(open_session(rig, AuthMode::password, "new").code, 200);
}

TEST(PanelParams, WithTfemComPwdTakesOnlyTheDerivedKey) {
    Rig rig({"--auth", "derived-area", "--password", "old"});
    ASSERT_EQ(open_session(rig, AuthMode::derived_area, "old").code, 200);
    // This mode reports TFEM as 1.
    EXPECT_EQ(text_of(rig.host.exchange(4, "TFEM").payload), "TFEM=1");
    // With TFEM=1 a plain-text ComPwd is refused with 21.
    auto r = rig.host.exchange(3, "ComPwd=plain-text");
    EXPECT_EQ(r.code, 201);
    EXPECT_EQ(r.payload, std::vector<uint8_t>{21});
    // The derived key is accepted, and the next session then opens with "new".
    EXPECT_EQ(rig.host.exchange(3, "ComPwd=" + comm_key("new")).code, 200);
    rig.reconnect();
    EXPECT_EQ(open_session(rig, AuthMode::derived_area, "old").code, 201);
    rig.reconnect();
    EXPECT_EQ(open_session(rig, AuthMode::derived_area, "new").code, 200);
}

TEST(PanelControl, KnownOperationsAreRecordedUnknownOnesRefused) {
    Rig rig({});
    rig.host.exchange(118);
    // The operation byte, four parameter bytes, then the options text; the log below shows
    // operation 1, param[0] 2 and param[2] 5.
    std::vector<uint8_t> request = {1, 2, 1, 5, 0};
    const std::string options = "door=2";
    request.insert(request.end(), options.begin(), options.end());
    EXPECT_EQ(rig.host.exchange(5, request).code, 200);
    // Operation 77 is unknown: error 25.
    auto r = rig.host.exchange(5, std::vector<uint8_t>{77, 0, 0, 0, 0});
    EXPECT_EQ(r.payload, std::vector<uint8_t>{25});
    // Two bytes are too short for the operation and its parameters: error 21.
    r = rig.host.exchange(5, std::vector<uint8_t>{1, 2});
    EXPECT_EQ(r.payload, std::vector<uint8_t>{21});
    // Operation 103 is recorded and answered with a delay of 2000 ms.
    EXPECT_EQ(rig.host.exchange(5, std::vector<uint8_t>{103, 2, 0, 0, 0}).code, 200);
    EXPECT_EQ(rig.last_delay, 2000u);  // the long operation answers late
    const auto log = rig.panel.store().controls();
    // Only the two accepted controls were recorded; both refusals left nothing.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].operation, 1);
    EXPECT_EQ(log[0].param[0], 2);
    EXPECT_EQ(log[0].param[2], 5);
    EXPECT_EQ(log[0].options, "door=2");
    EXPECT_EQ(log[1].operation, 103);
}

TEST(PanelFilesCommands, RefusesNamesLeavingTheFolderAndServesFiles) {
    const std::string dir = temp_dir();
    Rig rig({"--files", dir.c_str()});
    rig.host.exchange(118);
    // Each bad name is refused with error 22, for a write (22) and a read (23) alike.
    for (const char* bad : {"", "..", ".", "../escape", "/tmp/x", "a/b"}) {
        auto r = rig.host.exchange(22, file_request(bad, bytes_of("data")));
        EXPECT_EQ(r.code, 201) << bad;
        EXPECT_EQ(r.payload, std::vector<uint8_t>{22}) << bad;
        r = rig.host.exchange(23, file_request(bad));
        EXPECT_EQ(r.payload, std::vector<uint8_t>{22}) << bad;
    }
    // No file was made next to the files folder.
    EXPECT_FALSE(fs::exists(fs::path(dir).parent_path() / "escape"));
    // A valid name that is not there gives error 23.
    EXPECT_EQ(rig.host.exchange(23, file_request("absent")).payload, std::vector<uint8_t>{23});
    // A length byte that promises more than the request holds.
    EXPECT_EQ(rig.host.exchange(23, std::vector<uint8_t>{9, 'a'}).payload, std::vector<uint8_t>{21});

    // The write lands as a plain file in the folder.
    EXPECT_EQ(rig.host.exchange(22, file_request("small.txt", bytes_of("hello"))).code, 200);
    std::ifstream in(dir + "/small.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hello");
    auto r = rig.host.read_bulk(23, file_request("small.txt"));
    // Five bytes fit in one reply, so the read is not announced.
    EXPECT_FALSE(r.announced);
    EXPECT_EQ(text_of(r.data), "hello");
    fs::remove_all(dir);
}

TEST(PanelBulk, LargeRepliesAreAnnouncedChunkedAndCompressedWhenItPays) {
    const std::string dir = temp_dir();
    // 1 MiB each: the noise cannot be compressed, the text can.
    const auto noise = random_bytes(1 << 20, 7);
    const auto text = compressible_bytes(1 << 20);
    {
        std::ofstream(dir + "/noise", std::ios::binary).write(reinterpret_cast<const char*>(noise.data()), noise.size());
        std::ofstream(dir + "/text", std::ios::binary).write(reinterpret_cast<const char*>(text.data()), text.size());
    }
    struct Case {
        const char* file;
        const std::vector<uint8_t>* data;
        std::vector<const char*> extra;
        Medium medium;
        bool compressed;
        uint32_t chunk;
    };
    // The noise is never sent compressed; the text is, unless --compress off; chunk sizes follow
    // the medium or --chunk.
    const std::vector<Case> cases = {
        {"noise", &noise, {}, Medium::tcp, false, kChunkTcp},
        {"text", &text, {}, Medium::tcp, true, kChunkTcp},
        {"text", &text, {"--compress", "off"}, Medium::tcp, false, kChunkTcp},
        {"text", &text, {}, Medium::usb, true, kChunkUsb},
        {"noise", &noise, {"--chunk", "4000"}, Medium::udp, false, 4000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + medium_name(c.medium));
        std::vector<const char*> args = {"--files", dir.c_str()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Rig rig(args, c.medium);
        rig.host.exchange(118);
        auto r = rig.host.read_bulk(23, file_request(c.file));
        EXPECT_EQ(r.code, 200);
        EXPECT_TRUE(r.announced);
        EXPECT_EQ(r.compressed, c.compressed);
        EXPECT_EQ(r.chunk_size, c.chunk);
        EXPECT_TRUE(r.crc_ok);
        EXPECT_EQ(r.data, *c.data);
        // The transfer is over: a chunk request is now refused.
        uint8_t zero[4] = {};
        // A chunk request (14) at offset zero after the transfer ends is refused with error 26.
        EXPECT_EQ(rig.host.exchange(14, zero).payload, std::vector<uint8_t>{26});
    }
    // The schema over the USB link, whose chunks are small, is announced too.
    Rig usb({}, Medium::usb);
    usb.host.exchange(118);
    // Command 6 with no payload reads the schema text.
    auto schema = usb.host.read_bulk(6, {});
    EXPECT_TRUE(schema.announced);
    EXPECT_EQ(text_of(schema.data), usb.panel.schema_text());
    fs::remove_all(dir);
}

TEST(PanelBulk, UploadsLandByteForByteAndAreCheckedBeforeTheyRun) {
    const std::string dir = temp_dir();
    Rig rig({"--files", dir.c_str()});
    rig.host.exchange(118);
    const auto data = random_bytes(300000, 3);
    // The request is the name's length byte, the name, then the data.
    const auto request = file_request("up.bin", data);
    uint32_t bind_crc = 0;
    // Uploaded in 5120-byte chunks, without the USB CRC form, keeping the CRC-32 the bind reply
    // reports.
    auto r = rig.host.upload(22, request, 5120, false, &bind_crc);
    EXPECT_EQ(r.code, 200);
    // The bind CRC-32 covers the whole request, name included, not just the data.
    EXPECT_EQ(bind_crc, vant::crc32(request));
    std::vector<uint8_t> back;
    ASSERT_EQ(rig.panel.files().read("up.bin", back), FileStore::Result::ok);
    EXPECT_EQ(back, data);

    // The USB form: the host's CRC-32 checked by the panel, 209 back.
    const auto usb_request = file_request("usb.bin", data);
    // The USB form in 1024-byte chunks, with the host's CRC-32 for the panel to check.
    r = rig.host.upload(22, usb_request, 1024, true);
    EXPECT_EQ(r.code, 200);
    ASSERT_EQ(rig.panel.files().read("usb.bin", back), FileStore::Result::ok);

    // The command's own refusal comes back as the reply to 15.
    r = rig.host.upload(22, file_request("../evil", data), 5120);
    EXPECT_EQ(r.payload, std::vector<uint8_t>{22});

    // A gap, a chunk past the end, a bind before the upload is whole.
    uint8_t announce[8];
    vant::le::put32(announce, 100);
    vant::le::put32(announce + 4, 5120);
    ASSERT_EQ(rig.host.exchange(13, announce).code, 200);
    // A chunk is a 32-bit offset and then 10 bytes of data.
    std::vector<uint8_t> chunk(4 + 10);
    // Nothing has arrived at offset 0, so offset 50 leaves a gap: error 26.
    vant::le::put32(chunk.data(), 50);
    EXPECT_EQ(rig.host.exchange(17, chunk).payload, std::vector<uint8_t>{26});
    // 95 + 10 = 105 runs past the announced 100: error 26.
    vant::le::put32(chunk.data(), 95);
    EXPECT_EQ(rig.host.exchange(17, chunk).payload, std::vector<uint8_t>{26});
    // A bind for command 22 before the upload is whole: error 26.
    EXPECT_EQ(rig.host.exchange(119, std::vector<uint8_t>{22}).payload, std::vector<uint8_t>{26});
    // An announced length beyond the largest write request.
    vant::le::put32(announce, 32u * 1024 * 1024 + 1);
    EXPECT_EQ(rig.host.exchange(13, announce).payload, std::vector<uint8_t>{28});
    // The USB form with a wrong CRC-32 is refused and runs nothing.
    r = rig.host.exchange(13, std::vector<uint8_t>{5, 0, 0, 0, 0, 4, 0, 0});
    // The whole request at offset 0: the name length byte 1, the name "z", three data bytes.
    std::vector<uint8_t> five = {0, 0, 0, 0, 1, 'z', 'q', 'q', 'q'};
    rig.host.exchange(17, five);
    // The CRC-32 given after the command code does not match the data: error 29.
    r = rig.host.exchange(119, std::vector<uint8_t>{22, 1, 2, 3, 4});
    EXPECT_EQ(r.payload, std::vector<uint8_t>{29});
    // 15 still answers 200, yet the file "z" was never written.
    EXPECT_EQ(rig.host.exchange(15).code, 200);
    EXPECT_EQ(rig.panel.files().read("z", back), FileStore::Result::not_found);
    fs::remove_all(dir);
}

TEST(PanelFaults, DropStaleCrcAndOffset) {
    const std::string dir = temp_dir();
    const auto text = compressible_bytes(300000);
    std::ofstream(dir + "/f", std::ios::binary).write(reinterpret_cast<const char*>(text.data()), text.size());

    {  // drop=2: the second reply is lost; the retry gets it, and the command ran once.
        // The reply to 118 is the first, so the second one lost is the control's first reply.
        Rig rig({"--fault", "drop=2"});
        rig.host.exchange(118);
        const std::vector<uint8_t> control = {2, 0, 0, 0, 0};
        auto request = rig.host.make_request(5, control);
        rig.host.send(request);
        // The panel ran the control but its reply was dropped.
        EXPECT_TRUE(rig.inbox.empty());
        // The retry carries the same ReplayID, so the panel sends the kept reply without running
        // the control again.
        rig.host.send(request);
        EXPECT_EQ(rig.host.await_reply(request).code, 200);
        EXPECT_EQ(rig.panel.store().controls().size(), 1u);
    }
    {  // stale: every reply is preceded by one with a lower ReplayID, which the host skips.
        Rig rig({"--fault", "stale", "--files", dir.c_str()});
        rig.host.exchange(118);
        EXPECT_EQ(text_of(rig.host.exchange(4, "CMPT").payload), "CMPT=LAN");
        auto r = rig.host.read_bulk(23, file_request("f"));
        EXPECT_EQ(r.data, text);
        // At least three stale replies were skipped: those before the 118, 4 and bulk replies.
        EXPECT_GE(rig.host.stale_seen, 3);
    }
    {  // crc: the first announcement lies, the next one is sound.
        Rig rig({"--fault", "crc", "--files", dir.c_str()});
        rig.host.exchange(118);
        auto r = rig.host.read_bulk(23, file_request("f"));
        // The host detects the false CRC-32; the fault acts once, so the second read is sound.
        EXPECT_FALSE(r.crc_ok);
        r = rig.host.read_bulk(23, file_request("f"));
        EXPECT_TRUE(r.crc_ok);
        EXPECT_EQ(r.data, text);
    }
    {  // crc on an upload: the bind reply lies once.
        Rig rig({"--fault", "crc", "--files", dir.c_str()});
        rig.host.exchange(118);
        const auto request = file_request("u", text);
        uint32_t crc = 0;
        auto r = rig.host.upload(22, request, 5120, false, &crc);
        // The host sees a CRC-32 other than its own and does not run the upload.
        EXPECT_NE(crc, vant::crc32(request));
        std::vector<uint8_t> back;
        EXPECT_EQ(rig.panel.files().read("u", back), FileStore::Result::not_found);  // nothing ran
        r = rig.host.upload(22, request, 5120, false, &crc);
        EXPECT_EQ(r.code, 200);
        EXPECT_EQ(rig.panel.files().read("u", back), FileStore::Result::ok);
    }
    {  // offset: the first chunk reply names the wrong offset, once.
        Rig rig({"--fault", "offset", "--files", dir.c_str()});
        rig.host.exchange(118);
        auto r = rig.host.read_bulk(23, file_request("f"));
        // The host detects the wrong offset; the second read is sound.
        EXPECT_FALSE(r.offset_ok);
        r = rig.host.read_bulk(23, file_request("f"));
        EXPECT_TRUE(r.offset_ok);
        EXPECT_EQ(r.data, text);
    }
    {  // delay: every reply is held back.
        Rig rig({"--fault", "delay=150"});
        rig.host.exchange(118);
        // Each reply asks for 150 ms, recorded in last_delay.
        EXPECT_EQ(rig.last_delay, 150u);
    }
    fs::remove_all(dir);
}

namespace {

// Flips bits that leave the CRC-32 unchanged: the generator polynomial
// itself, XORed in at `at`. Same size, same CRC-32, other bytes.
std::vector<uint8_t> crc_twin(std::vector<uint8_t> data, size_t at) {
    const uint8_t generator[] = {0x41, 0x06, 0x71, 0xDB, 0x01};
    // at must leave room for every byte of generator; at() throws std::out_of_range otherwise.
    for (size_t i = 0; i < sizeof generator; ++i) data.at(at + i) ^= generator[i];
    return data;
}

}  // namespace

// Large replies are kept once prepared, so that reading the same file again
// is not compressed again; data of the same size and CRC-32 but other bytes
// must never be answered with what was kept.
TEST(PanelBulk, KeptRepliesAreReusedOnlyForTheSameBytes) {
    const std::string dir = temp_dir();
    // Each step writes its file again, so the panel serves the new bytes under the same name.
    auto save = [&](const char* name, const std::vector<uint8_t>& data) {
        std::ofstream(dir + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    };
    const auto text = compressible_bytes(1 << 20);
    const auto noise = random_bytes(1 << 20, 11);
    const auto text_twin = crc_twin(text, 700001);
    const auto noise_twin = crc_twin(noise, 12345);
    // A twin that matched the original or changed its CRC-32 would prove nothing below.
    ASSERT_NE(text_twin, text);
    ASSERT_EQ(vant::crc32(text_twin), vant::crc32(text));
    ASSERT_EQ(vant::crc32(noise_twin), vant::crc32(noise));

    struct Step {
        const char* file;
        const std::vector<uint8_t>* data;
        bool compressed;
    };
    const Step steps[] = {
        {"log", &text, true},        {"log", &text, true},   // the second read reuses the first
        {"log", &text_twin, true},   {"copy", &text, true},  // a twin is prepared afresh; a copy is the same bytes
        {"raw", &noise, false},      {"raw", &noise_twin, false}, {"raw", &noise, false},
    };
    // With "off" nothing is compressed, though every other check is the same.
    for (const auto& compress : {"auto", "off"}) {
        Rig rig({"--files", dir.c_str(), "--compress", compress});
        rig.host.exchange(118);
        for (const auto& step : steps) {
            SCOPED_TRACE(std::string(step.file) + ", compression " + compress);
            save(step.file, *step.data);
            auto r = rig.host.read_bulk(23, file_request(step.file));
            EXPECT_EQ(r.code, 200);
            EXPECT_TRUE(r.announced);
            // Compressed only when the step expects it and compression is on.
            EXPECT_EQ(r.compressed, step.compressed && std::string(compress) == "auto");
            EXPECT_TRUE(r.crc_ok);
            // Each twin must come back as its own bytes, not those kept from the original.
            EXPECT_TRUE(r.data == *step.data);
        }
    }
    fs::remove_all(dir);
}

// Address changes as the discovery port hears them: the items of a request are
// read by key (the first of a key wins, a key inside another does not count,
// items without "=" are skipped), the MAC in any case.
TEST(PanelDiscovery, ChangeRequestsAreReadItemByItem) {
    // Two discovery panels, both checking the password "pw".
    Panel panel(options_of({"--password", "pw", "--panels", "2"}));
    DiscoveryPanels panels(panel);
    ASSERT_EQ(panels.size(), 2u);
    const std::string second = panels.at(1).mac;  // 02:56:50:00:00:02
    std::string lower = second;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A refusal is a signed byte code, -101 for the password and -1 for a setting, then the MAC of
    // the panel refusing.
    const std::string refused_password = std::string(1, static_cast<char>(-101)) + second;
    const std::string refused_setting = std::string(1, static_cast<char>(-1)) + second;

    struct Case {
        const char* what;
        std::string request;
        std::optional<std::pair<uint16_t, std::string>> answer;  // nullopt: no panel answers
    };
    const Case cases[] = {
        {"no MAC item", "XMAC=" + second + ",ComPwd=pw,NetMask=255.255.0.0", std::nullopt},
        {"another sender", "MAC=" + second + ",SRCIPAddress=127.0.0.9,ComPwd=pw", std::nullopt},
        {"wrong password", "MAC=" + second + ",ComPwd=p,ComPwd=pw", {{CMD_ACK_ERROR, refused_password}}},
        {"no password", "MAC=" + second + ",XComPwd=pw", {{CMD_ACK_ERROR, refused_password}}},
        {"bad gateway", "MAC=" + second + ",ComPwd=pw,GATEIPAddress=1.2.3", {{CMD_ACK_ERROR, refused_setting}}},
        {"accepted", "MAC=" + lower + ",SRCIPAddress=127.0.0.3,ComPwd=pw,,junk,NetMask=255.255.0.0,Room=a=b",
         {{CMD_ACK_OK, ""}}},
    };
    for (const Case& c : cases) {
        // Each case is a network change request; the result lists the panels that answer.
        const auto answers = panels.handle(CMD_CHANGE_NETWORK, c.request);
        if (!c.answer) {
            EXPECT_TRUE(answers.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(answers.size(), 1u) << c.what;
        // The answer comes from the second panel, index 1.
        EXPECT_EQ(answers[0].panel, 1u) << c.what;
        EXPECT_EQ(answers[0].code, c.answer->first) << c.what;
        EXPECT_EQ(answers[0].payload, c.answer->second) << c.what;
    }
    // Only the accepted change took effect.
    EXPECT_EQ(panels.at(1).netmask, "255.255.0.0");
    // The refused gateway change left the gateway at 127.0.0.1.
    EXPECT_EQ(panels.at(1).gateway, "127.0.0.1");
    // "Room=a=b" is split at its first "=", and the empty and "junk" items are skipped.
    EXPECT_EQ(panels.at(1).extra, (std::vector<std::pair<std::string, std::string>>{{"Room", "a=b"}}));
    // The first panel was not addressed, so its netmask is unchanged.
    EXPECT_EQ(panels.at(0).netmask, "255.0.0.0");
    // Extra items are listed in the panel's description.
    EXPECT_NE(panels.description(1, false).find(",Room=a=b,"), std::string::npos);
}
