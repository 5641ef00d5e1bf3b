// Commands on one panel: info, param, control, passwd.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "platform/console.h"
#include "vantsdk/vantsdk.h"
#include "progress.h"

namespace vantctl {
namespace {

// Size of every buffer handed to GetDeviceParam, both for the CMPT read in info and for param get.
constexpr int32_t kParamBufferSize = 65536;

// Maps the SDK's LogFormat number to the name info prints: 1-4 have names, and any other value, 0
// included, shows as "none".
const char* log_format_name(int32_t format) {
    switch (format) {
        case 1: return "realtimelog";
        case 2: return "accessrtlog";
        case 3: return "accessrtlog2";
        case 4: return "transaction8Bcard";
        default: return "none";
    }
}

// "a=1,b=2" -> pairs; an item without "=" keeps an empty value.
std::vector<std::pair<std::string, std::string>> split_pairs(const std::string& text) {
    // Example: "a=1,,b,c=x=y" gives (a,1), (b,""), (c,"x=y"); empty items are dropped and a value
    // keeps every '=' after the first.
    std::vector<std::pair<std::string, std::string>> out;
    size_t start = 0;
    // The loop runs while start <= size so the item after the last comma is read; a trailing comma
    // yields an empty item, which is skipped.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!item.empty()) {
            auto eq = item.find('=');
            if (eq == std::string::npos) {
                out.emplace_back(item, "");
            } else {
                out.emplace_back(item.substr(0, eq), item.substr(eq + 1));
            }
        }
        // With no comma left, the item just read was the last one.
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// Runs one SDK call under a watchdog: `timeout_of` gives the exchange's
// time-out from the connection's handle time-out.
template <typename Call>
int32_t waited(const Context& ctx, const std::string& what, int64_t (*timeout_of)(int64_t), Call call) {
    // The limits are worked out again from the connection text on each call, so a timeout= in
    // --connect sets the handle time-out used here.
    const WaitLimits limits = wait_limits(ctx.connect);
    // The Progress object lives until call() returns, with the adjusted handle time-out passed
    // through longest::exchange as its limit.
    Progress progress(limits, what, longest::exchange(timeout_of(limits.handle_timeout_ms)));
    return call();
}

// The time-out adjuster for calls that need no extra time: it returns the handle time-out
// unchanged.
int64_t same(int64_t timeout) { return timeout; }

// Joins the names with commas, e.g. {"A","B"} gives "A,B"; an empty list gives "".
std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) out += (i > 0 ? "," : "") + items[i];
    return out;
}

// The fields of the SDK's connection description that info shows.
void add_connection_fields(const std::string& info, std::vector<Field>& fields) {
    // Only four keys of the SDK's text are shown, in the order the SDK lists them; any other key
    // is ignored.
    for (auto& [k, v] : split_pairs(info)) {
        if (k == "LogFormat") {
            fields.push_back({"log_format", log_format_name(std::atoi(v.c_str()))});
        } else if (k == "LogFmt") {
            // LogFmt and TFEM count as yes only when their value is exactly "1"; any other value,
            // empty included, shows as no.
            fields.push_back({"logfmt_table", v == "1" ? "yes" : "no", Kind::Boolean});
        } else if (k == "TFEM") {
            fields.push_back({"derived_key", v == "1" ? "yes" : "no", Kind::Boolean});
        } else if (k == "Timeout") {
            // The time-out is copied as text and only typed as a number for the output format.
            fields.push_back({"timeout_ms", v, Kind::Number});
        }
    }
}

// The table names of a data description: the name before "=" of each line
// whose first item is a name=value pair, space-separated.
std::string table_names(const std::string& text) {
    std::string tables;
    size_t start = 0;
    while (start < text.size()) {
        size_t eol = text.find_first_of("\r\n", start);
        std::string line = text.substr(start, eol == std::string::npos ? std::string::npos : eol - start);
        auto eq = line.find('=');
        auto comma = line.find(',');
        // A line counts as a table only if its first '=' comes before any comma, so a line like
        // "Pin,Name=x" adds nothing.
        if (eq != std::string::npos && (comma == std::string::npos || eq < comma)) {
            if (!tables.empty()) tables += ' ';
            tables.append(line, 0, eq);
        }
        if (eol == std::string::npos) break;
        start = eol + 1;
    }
    return tables;
}

int cmd_info(Context& ctx) {
    int rc = kExitOk;
    // On failure open_connection leaves the exit code in rc, which is returned as it is.
    auto conn = open_connection(ctx, rc);
    if (!conn) return rc;
    std::vector<Field> fields;

    // The SDK writes the version into at most sizeof version bytes of this zeroed buffer.
    char version[16] = {};
    GetVantSDKVersion(version, sizeof version);
    fields.push_back({"sdk_version", version});

    char info[256] = {};
    // A negative result is an SDK error and ends info before anything is printed.
    if (int32_t r = GetDeviceConnectionInfo(conn->handle(), info, sizeof info); r < 0) {
        ctx.out.error(r, "connection info");
        return kExitSdkError;
    }
    add_connection_fields(info, fields);
    std::vector<char> cmpt(kParamBufferSize, 0);
    // Wi-Fi is yes only if the CMPT read returns 0 and its text contains "WIFI"; a failed read
    // shows as no rather than as an error.
    bool wifi = waited(ctx, "reading parameter CMPT", same,
                       [&] { return GetDeviceParam(conn->handle(), cmpt.data(), kParamBufferSize, "CMPT"); }) == 0 &&
                std::strstr(cmpt.data(), "WIFI") != nullptr;
    fields.push_back({"wifi", wifi ? "yes" : "no", Kind::Boolean});

    std::vector<char> schema(8192, 0);
    // A non-negative n is taken as the length of the description in bytes, so the text passed on
    // is cut at n rather than at a NUL.
    int32_t n = GetDeviceDescription(conn->handle(), schema.data(), static_cast<int32_t>(schema.size()));
    if (n < 0) {
        ctx.out.error(n, "data description");
        return kExitSdkError;
    }
    // The tables are added last, and the whole record is written once, only after every read has
    // succeeded.
    fields.push_back({"tables", table_names(std::string(schema.data(), static_cast<size_t>(n))), Kind::List});
    ctx.out.record(fields);
    return kExitOk;
}

// What is wrong with a name (get) or NAME=VALUE pair (set) given on the
// command line, or empty.
std::string param_item_problem(const std::string& a, bool get) {
    // A comma is refused because the items are joined with commas into one request and the answer
    // is split on commas.
    if (a.empty() || a.find(',') != std::string::npos)
        return "'" + a + "': names and values may not be empty or contain ','";
    const size_t eq = a.find('=');
    // In get mode any '=' is refused; the empty and ',' checks above still apply.
    if (get) return eq != std::string::npos ? "'" + a + "': give names only" : "";
    if (eq == std::string::npos) return "'" + a + "' is not NAME=VALUE";
    if (eq == 0) return "'" + a + "': the parameter name is empty";
    // For set, "A=" and "=5" are refused, while "A=b=c" passes with the value "b=c".
    if (eq + 1 == a.size()) return "'" + a + "': the value is empty (give NAME=VALUE with a value)";
    return "";
}

bool same_name(const std::string& a, const std::string& b) {
    // The four-iterator std::equal also requires equal lengths, so "Name" matches "NAME" but not
    // "Names".
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// The names asked for that the panel returned no value for ("'A', 'B'"), or empty.
std::string missing_names(const std::vector<std::string>& items, const std::vector<Field>& values) {
    std::string missing;
    for (const std::string& name : items) {
        const bool returned =
            std::any_of(values.begin(), values.end(), [&](const Field& f) { return same_name(f.name, name); });
        // Names the panel answered are matched case-insensitively; a name given twice is listed
        // once, e.g. {"A","B","B"} with only A returned gives "'B'".
        if (!returned && missing.find("'" + name + "'") == std::string::npos)
            missing += (missing.empty() ? "'" : ", '") + name + "'";
    }
    return missing;
}

int param_get(Context& ctx, const Connection& conn, const std::vector<std::string>& items) {
    const std::string list = join(items);
    std::vector<char> buffer(kParamBufferSize, 0);
    // A long list gets more time from the SDK: 2 s past 11 names, 3 s more past 21.
    static int64_t (*const longer)(int64_t) = [](int64_t t) { return t + 2000; };
    static int64_t (*const longest_list)(int64_t) = [](int64_t t) { return t + 5000; };
    // With 11 names or fewer the exchange keeps the handle time-out, with 12 to 21 it gets 2000 ms
    // more, and with 22 or more 5000 ms more.
    int32_t r = waited(ctx, "reading parameters", items.size() > 21 ? longest_list : items.size() > 11 ? longer : same,
                       [&] { return GetDeviceParam(conn.handle(), buffer.data(), kParamBufferSize, list.c_str()); });
    if (r != 0) {
        ctx.out.error(r, "param get");
        return kExitSdkError;
    }
    std::vector<Field> values;
    // The answer is read as a NUL-ended text, and the fields keep the order in which the panel
    // returned them.
    for (auto& [name, value] : split_pairs(buffer.data())) values.push_back({name, value});
    // What the panel did return is written before the check for missing names, so output still
    // appears when the command then fails.
    ctx.out.record(values);
    // A panel leaves out the names it does not know: say which.
    if (const std::string missing = missing_names(items, values); !missing.empty()) {
        ctx.out.problem("param get: the panel returned no value for " + missing + " (a name it does not know)");
        return kExitSdkError;
    }
    return kExitOk;
}

int param_set(Context& ctx, const Connection& conn, const std::vector<std::string>& items) {
    const std::string list = join(items);
    // All pairs go out in one SetDeviceParam request as "A=1,B=2"; any non-zero result ends the
    // command with an SDK error.
    int32_t r = waited(ctx, "writing parameters", same, [&] { return SetDeviceParam(conn.handle(), list.c_str()); });
    if (r != 0) {
        ctx.out.error(r, "param set");
        return kExitSdkError;
    }
    // The count reported is the number of pairs given, not a count confirmed by the panel.
    ctx.out.done("set " + std::to_string(items.size()) + " parameter(s)");
    return kExitOk;
}

int param(Context& ctx, bool get) {
    const std::vector<std::string> items = ctx.all(get ? "NAME" : "PAIR");
    // Every item is checked before connecting, so one bad item means nothing is sent.
    for (const std::string& a : items)
        if (const std::string why = param_item_problem(a, get); !why.empty()) return usage_error(why, ctx.command);
    int rc = kExitOk;
    auto conn = open_connection(ctx, rc);
    if (!conn) return rc;
    // The connection made here is used by exactly one get or one set call.
    return get ? param_get(ctx, *conn, items) : param_set(ctx, *conn, items);
}

int cmd_control(Context& ctx) {
    const Command* self = ctx.command;
    std::vector<int32_t> numbers;
    // Without --options an empty text is sent.
    const std::string options = ctx.value("--options").value_or("");
    // The operation word comes first and the parameters after it, so numbers[0] is always the
    // operation.
    std::vector<std::string> words = ctx.all("OP");
    for (const auto& p : ctx.all("P")) words.push_back(p);
    for (const auto& word : words) {
        int32_t v = 0;
        // Every word must parse as a number before anything else is checked.
        if (!parse_int(word, v)) return usage_error("'" + word + "' is not a number", self);
        numbers.push_back(v);
    }
    // One byte of each parameter goes to the panel: a larger value would be cut.
    for (size_t i = 1; i < numbers.size(); ++i)
        if (numbers[i] < 0 || numbers[i] > 255)
            return usage_error("control parameter P" + std::to_string(i) + " is " + std::to_string(numbers[i]) +
                                   ": each parameter is one byte, 0-255",
                               self);
    if (options.size() > 250) return usage_error("--options holds " + std::to_string(options.size()) + " characters; at most 250", self);
    // Missing parameters become 0, so "control 1 1" sends 1, 1, 0, 0, 0; the parameter list holds
    // at most four words, so nothing is cut off.
    numbers.resize(5, 0);
    int rc = kExitOk;
    auto conn = open_connection(ctx, rc);
    if (!conn) return rc;
    // Operation 103 waits at least 10 s for its answer.
    static int64_t (*const long_operation)(int64_t) = [](int64_t t) { return std::max<int64_t>(t, 10000); };
    int32_t r = waited(ctx, "control operation " + std::to_string(numbers[0]), numbers[0] == 103 ? long_operation : same,
                       [&] {
                           return ControlDevice(conn->handle(), numbers[0], numbers[1], numbers[2], numbers[3],
                                                numbers[4], options.c_str());
                       });
    if (r != 0) {
        ctx.out.error(r, "control");
        return kExitSdkError;
    }
    ctx.out.done("control " + std::to_string(numbers[0]) + " done");
    return kExitOk;
}

int cmd_passwd(Context& ctx) {
    std::string password;
    // The environment variable wins over standard input even when it is set but empty, and an
    // empty value is then refused below.
    if (const char* env = std::getenv("VANTCTL_PASSWORD")) {
        password = env;
    } else {
        // The prompt goes to standard error and appears only on a terminal, so piped input and
        // standard output stay clean.
        if (vant::platform::is_terminal(vant::platform::StdStream::input)) std::cerr << "new password: " << std::flush;
        if (!std::getline(std::cin, password))
            return usage_error("no new password on standard input: give it on its first line or in VANTCTL_PASSWORD",
                               ctx.command);
        // A trailing CR from CRLF input is dropped so it does not become part of the password.
        if (!password.empty() && password.back() == '\r') password.pop_back();
    }
    // An empty password is refused before any connection is opened.
    if (password.empty())
        return usage_error("the new password is empty: give it on the first line of standard input or in VANTCTL_PASSWORD",
                           ctx.command);
    int rc = kExitOk;
    auto conn = open_connection(ctx, rc);
    if (!conn) return rc;
    int32_t r = waited(ctx, "changing the password", same,
                       [&] { return SetDeviceCommPwd(conn->handle(), password.c_str()); });
    // The copy held here is overwritten once the call returns, whether or not it succeeded.
    std::fill(password.begin(), password.end(), '\0');
    if (r != 0) {
        ctx.out.error(r, "passwd");
        return kExitSdkError;
    }
    ctx.out.done("password changed");
    return kExitOk;
}

}  // namespace

void add_device_commands(std::vector<Command>& table) {
    // The param entry has no handler of its own; the param get and param set entries carry the
    // handlers and the positional word rules.
    table.push_back({"info", "what the panel reports: version, tables, log format, TFEM, Wi-Fi",
                     "vantctl [--connect TEXT] info\n\n"
                     "Connects and prints the SDK version, the panel's tables, its real-time log format,\n"
                     "whether it derives its password (TFEM) and whether it is a Wi-Fi panel.",
                     cmd_info,
                     {},
                     "  vantctl -c \"protocol=TCP,ipaddress=127.0.0.1,port=4370,passwd=\" info\n  vantctl info --format json\n"});
    table.push_back({"param", "read or write named parameters",
                     "vantctl [--connect TEXT] param get NAME... | param set NAME=VALUE...\n\n"
                     "get prints each NAME with its value; set writes the pairs in one request.\n"
                     "Names and values may not contain ','.",
                     {},
                     {},
                     "  vantctl param get DeviceName LockOpenDelay\n  vantctl param set LockOpenDelay=5\n"});
    table.push_back({"param get", "print named parameters",
                     "vantctl [--connect TEXT] param get NAME...\n\n"
                     "Prints each NAME with the panel's value. Names may not be empty or contain ','.",
                     [](Context& ctx) { return param(ctx, true); },
                     {},
                     "  vantctl param get DeviceName LockOpenDelay\n",
                     {{"NAME", "a parameter's name (one or more)", 1, -1}}});
    table.push_back({"param set", "write named parameters",
                     "vantctl [--connect TEXT] param set NAME=VALUE...\n\n"
                     "Writes the pairs in one request. Names and values may not be empty or contain ','.",
                     [](Context& ctx) { return param(ctx, false); },
                     {},
                     "  vantctl param set LockOpenDelay=5\n",
                     {{"PAIR", "NAME=VALUE (one or more)", 1, -1}}});
    table.push_back({"control", "send a control command",
                     "vantctl [--connect TEXT] control OP [P1 P2 P3 P4] [--options TEXT]\n\n"
                     "Sends operation OP with up to four parameters (each one byte, 0-255)\n"
                     "and an options text of at most 250 characters. Operation 103 waits at least 10 s.",
                     cmd_control,
                     {{"--options", CommandOption::Kind::Value, "options text (at most 250 characters)", "TEXT"}},
                     "  vantctl control 1 1 1 5 0      (open door 1 for 5 s)\n",
                     {{"OP", "the operation's number", 1, 1}, {"P", "up to four parameters P1-P4, each 0-255", 0, 4}}});
    table.push_back({"passwd", "change the panel's communication password",
                     "vantctl [--connect TEXT] passwd\n\n"
                     "Reads the new password from VANTCTL_PASSWORD or the first line of standard input;\n"
                     "it is never taken from the command line and never printed.",
                     cmd_passwd,
                     {},
                     "  printf '%s\\n' \"$NEW\" | vantctl passwd\n"});
}

}  // namespace vantctl
