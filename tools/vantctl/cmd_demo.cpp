// vantctl demo: starts the vantpanel beside this program on a free loopback
// port and walks through what the SDK can do, with no hardware.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "panel_launcher.h"
#include "platform/environment.h"
#include "platform/program_files.h"
#include "platform/temp_file.h"

namespace vantctl {
namespace {

// Runs one vantctl command line as the demo's next step, showing it: through
// the same option parser as any command line, with the demo's panel and format.
int step(const Context& base, const std::string& title, const std::vector<std::string>& words) {
    // Echoes the step as a title and a shell-like command line, then flushes, so the echo appears
    // before anything the command itself prints.
    std::cout << "\n# " << title << "\n$ vantctl";
    for (const auto& w : words) std::cout << " " << w;
    std::cout << "\n" << std::flush;
    // The demo's connection text and format come first and the step's own words after them;
    // --quiet is passed on only when the demo itself runs quiet.
    std::vector<std::string> line = {"--connect", base.connect, "--format", base.format_name};
    if (base.quiet) line.push_back("--quiet");
    line.insert(line.end(), words.begin(), words.end());
    // The exit code is returned unchanged, and the caller counts any code other than kExitOk as
    // one failed step.
    const int rc = run_command_line(line);
    std::cout << std::flush;
    return rc;
}

int cmd_demo(Context& ctx) {
    // The panel program is looked for in the folder vantctl itself runs from, not on the search
    // path.
    std::string panel = vant::platform::program_path(own_program_folder(), "vantpanel");
    // The panel takes its password from the environment, never from its command line.
    vant::platform::set_environment("VANTPANEL_PASSWORD", "demo-1234");
    PanelProcess process;
    // Port 0 is given for TCP; the port the panel actually uses is read back from the process
    // below and put into the connection text.
    if (!process.start(panel, {"--tcp", "0", "--auth", "password"})) {
        std::cerr << "vantctl: could not start " << panel << ": " << process.error() << "\n";
        return kExitSdkError;
    }
    std::cout << "Started a virtual panel: tcp " << process.endpoint("tcp") << "\n";
    // Every later step reaches the panel through this text, because step passes ctx.connect as
    // --connect; its passwd must match the password placed in the environment above.
    ctx.connect = "protocol=TCP,ipaddress=" + process.host("tcp") + ",port=" + std::to_string(process.port("tcp")) +
                  ",timeout=4000,passwd=demo-1234";
    // The connection text is printed again with the password shown as asterisks, so the real one
    // never reaches standard output.
    std::cout << "Connection string: protocol=TCP,ipaddress=" << process.host("tcp")
              << ",port=" << process.port("tcp") << ",timeout=4000,passwd=***\n";

    int failures = 0;
    // Each comparison adds 1 for a failed step and 0 for a passed one, and the demo goes on after
    // a failure so that every step is tried.
    failures += step(ctx, "What the panel reports", {"info"}) != kExitOk;
    failures += step(ctx, "Read parameters", {"param", "get", "DeviceName", "TFEM"}) != kExitOk;
    failures += step(ctx, "Write a parameter", {"param", "set", "LockOpenDelay=7"}) != kExitOk;
    failures += step(ctx, "Read it back", {"param", "get", "LockOpenDelay"}) != kExitOk;
    failures += step(ctx, "Open door 1 for 5 seconds (control operation 1)", {"control", "1", "1", "1", "5", "0"}) != kExitOk;
    failures += step(ctx, "The events it caused: a remote opening and the door's relay on", {"events"}) != kExitOk;
    // Users from a small CSV file, written, read back with a filter, counted.
    const std::string users_path = vant::platform::write_temporary_file("vantctl-demo-",
                                                                        "Pin,CardNo,Name,Group\n"
                                                                        "1,3001001,Ada,1\n"
                                                                        "2,3001002,Grace,1\n"
                                                                        "3,4294967295,Linus,2\n");
    // An empty path means the CSV could not be written: the five table steps are skipped and
    // counted as a single failure in the else branch.
    if (!users_path.empty()) {
        failures += step(ctx, "The panel's tables", {"table", "list"}) != kExitOk;
        failures += step(ctx, "Write three users from a CSV file", {"table", "set", "user", users_path}) != kExitOk;
        failures += step(ctx, "Read them back", {"table", "get", "user", "--fields", "Pin,CardNo,Name"}) != kExitOk;
        failures += step(ctx, "Read with a filter", {"table", "get", "user", "--where", "Pin=2"}) != kExitOk;
        failures += step(ctx, "Count them", {"table", "count", "user"}) != kExitOk;
        // The file is removed only after the table set step that reads it has run.
        vant::platform::remove_temporary_file(users_path);
    } else {
        ++failures;
    }
    // The panel is stopped before the summary, whether or not any step failed; its exit status is
    // printed but not counted as a failure.
    int status = process.stop();
    std::cout << "\nThe virtual panel stopped (exit status " << status << ").\n";
    // Any failed step makes the demo end with kExitSdkError; for example, two failures print "2
    // demo step(s) failed.".
    if (failures != 0) {
        std::cout << failures << " demo step(s) failed.\n";
        return kExitSdkError;
    }
    std::cout << "Demo finished: every step succeeded.\n";
    return kExitOk;
}

}  // namespace

// Registers demo with its summary, help text and handler, and lists no options of its own.
void add_demo_command(std::vector<Command>& table) {
    table.push_back({"demo", "start a virtual panel and show what the SDK can do",
                     "vantctl demo\n\n"
                     "Starts the vantpanel that sits beside vantctl on a free loopback port, connects to it\n"
                     "and walks through info, parameters, a control command and the events it causes, and\n"
                     "the tables. Needs no hardware.",
                     cmd_demo});
}

}  // namespace vantctl
