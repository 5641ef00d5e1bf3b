// vantcollect: publishes the events of many panels to Kafka. `register`
// announces panels in the panels topic; `run` joins the collectors' consumer
// group and polls the panels of the partitions assigned to it.
#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>

#include "collector.h"
#include "config.h"
#include "log.h"

namespace {

// Set only by on_signal and passed by reference to run_collector.
std::atomic<bool> g_stop{false};

void on_signal(int) { g_stop = true; }

}  // namespace

int main(int argc, char** argv) {
    using namespace vantcollect;
    CLI::App app{"vantcollect: every panel's events into Kafka"};
    // Exactly one of register or run must be named; CLI11 refuses none or both.
    app.require_subcommand(1);
    std::string config_path, level_text = "info";
    std::vector<std::string> remove;
    bool once = false;
    app.add_option("--log-level", level_text, "debug, info, warn or error (default info)");
    CLI::App* reg = app.add_subcommand("register", "write the configured panels into the panels topic");
    reg->add_option("config", config_path, "the TOML configuration file")->required();
    reg->add_option("--remove", remove, "also remove these panel ids (a tombstone each)");
    CLI::App* run = app.add_subcommand("run", "join the collectors' group and poll the assigned panels");
    run->add_option("config", config_path, "the TOML configuration file")->required();
    run->add_flag("--once", once, "poll each assigned panel once, deliver, mark and exit");
    // On --help or a parse error, CLI11_PARSE returns from main with the parser's exit code.
    CLI11_PARSE(app, argc, argv);

    Level level;
    // An unknown level ends with code 2, the same code as a configuration that cannot be loaded.
    if (!parse_log_level(level_text, level)) {
        std::fprintf(stderr, "vantcollect: --log-level: \"%s\" is not debug, info, warn or error\n",
                     level_text.c_str());
        return 2;
    }
    set_log_level(level);
    std::string error;
    auto config = load_config(config_path, error);
    if (!config) {
        std::fprintf(stderr, "vantcollect: %s\n", error.c_str());
        return 2;
    }
    // register returns before any handler is set, so Ctrl-C ends it with the default action.
    if (*reg) return register_panels(*config, remove);

    // sa_flags stays zero, so SA_RESTART is not set and an interrupted system call fails with
    // EINTR instead of restarting.
    struct sigaction action{};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A write to a closed socket then returns an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // From here on, SIGINT or SIGTERM only sets g_stop, which run_collector receives by reference.
    return run_collector(*config, once, g_stop);
}
