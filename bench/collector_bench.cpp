// One vantcollect against N emulated panels (vantpanel --events RATE) and a
// mock Kafka cluster of 3 brokers on loopback: the events a second it
// delivers (log rows marked after their delivery reports, live events
// published) beside the rate the emulators offer, its CPU per record, and
// what limits it (the offered rate, the machine's CPU, or the per-panel
// round trips and acknowledgement waits).
//
// Each case sets up the whole rig, lets the collector take every panel and
// drain what piled up meanwhile, then measures a window of
// VANTCOLLECT_BENCH_SECONDS (default 10) between two reads of its metrics.
// Everything shares this machine's cores: the figures are those of the
// collector with the emulators and the brokers beside it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "panel_process.h"
#include "vantsdk/vantsdk.h"

extern char** environ;

namespace {

using vant::test::PanelProcess;
using vantcollect::test::Child;
using Clock = std::chrono::steady_clock;

constexpr int kPollIntervalMs = 100;
constexpr int kEventsPartitions = 16;

const bool g_env = [] {
    setenv("VANTSDK_PLUGIN_PATH", VANT_BENCH_BUILD_DIR "/lib", 0);
    setenv("VANTSDK_BUILD_DIR", VANT_BENCH_BUILD_DIR, 0);
    return true;
}();

std::string bin(const char* name) { return std::string(VANT_BENCH_BUILD_DIR) + "/bin/" + name; }

int window_seconds() {
    const char* s = std::getenv("VANTCOLLECT_BENCH_SECONDS");
    const int n = s ? std::atoi(s) : 10;
    return n > 0 ? n : 10;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// User plus system CPU a process has used, in seconds (its threads included).
double process_cpu_s(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // After the name: state is field 3, utime and stime are fields 14 and 15.
    for (int i = 3; i <= 13 && in >> field; ++i) {}
    in >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The machine's busy and total CPU time so far (all cores), in clock ticks.
struct MachineCpu {
    unsigned long long busy = 0, total = 0;
    static MachineCpu now() {
        std::ifstream in("/proc/stat");
        std::string cpu;
        unsigned long long v[8] = {};
        in >> cpu;
        for (auto& x : v) in >> x;
        MachineCpu m;
        for (auto x : v) m.total += x;
        m.busy = m.total - v[3] - v[4];  // less idle and iowait
        return m;
    }
};

// The collector: started with its standard error in a file, SIGKILLed and
// reaped when the object goes away.
class Collector {
public:
    Collector(const std::string& config, const std::string& log) : log_(log) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string path = bin("vantcollect");
        std::vector<std::string> args{path, "run", config};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("vantcollect: cannot start " + path);
    }
    ~Collector() {
        if (reaped_) return;
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;

    pid_t pid() const { return pid_; }
    std::string log() const { return read_file(log_); }
    bool exited() {
        if (!reaped_) reaped_ = waitpid(pid_, nullptr, WNOHANG) == pid_;
        return reaped_;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string log_;
};

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// What the collector's metrics say at one moment.
struct Counts {
    double log_marked = 0, live = 0, log_published = 0;
    double round_seconds = 0, rounds = 0;  // poll rounds of all panels
};

Counts read_metrics(httplib::Client& client) {
    auto response = client.Get("/metrics");
    if (!response || response->status != 200) throw std::runtime_error("vantcollect: /metrics did not answer");
    Counts c;
    std::istringstream in(response->body);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto space = line.rfind(' ');
        const double value = std::strtod(line.c_str() + space + 1, nullptr);
        if (line.rfind("vantcollect_log_rows_marked_total ", 0) == 0) c.log_marked = value;
        else if (line.rfind("vantcollect_events_total{", 0) == 0)
            (line.find("path=\"live\"") != std::string::npos ? c.live : c.log_published) += value;
        else if (line.rfind("vantcollect_poll_seconds_sum{", 0) == 0) c.round_seconds += value;
        else if (line.rfind("vantcollect_poll_seconds_count{", 0) == 0) c.rounds += value;
    }
    return c;
}

// A connection of our own to each emulator, to count the rows of its event
// table: what the emulators really offered (door openings add a door-state
// row to the card or door event of the nominal rate).
class TableCounter {
public:
    explicit TableCounter(const std::vector<std::unique_ptr<PanelProcess>>& emulators) {
        for (const auto& e : emulators) {
            const std::string parameters =
                "protocol=TCP,ipaddress=127.0.0.1,port=" + std::to_string(e->tcp_port()) + ",timeout=4000,passwd=";
            void* h = Connect(parameters.c_str());
            if (h == nullptr) throw std::runtime_error("cannot connect to the emulator on " + parameters);
            handles_.push_back(h);
        }
    }
    ~TableCounter() {
        for (void* h : handles_) Disconnect(h);
    }
    TableCounter(const TableCounter&) = delete;
    TableCounter& operator=(const TableCounter&) = delete;

    // Rows in all the emulators' event tables.
    double rows() const {
        // All at once, so that the count is close to one moment.
        std::vector<int32_t> counts(handles_.size());
        std::vector<std::thread> threads;
        for (size_t i = 0; i < handles_.size(); ++i)
            threads.emplace_back([&, i] { counts[i] = GetDeviceDataCount(handles_[i], "transaction", "", ""); });
        for (auto& t : threads) t.join();
        double total = 0;
        for (int32_t n : counts) {
            if (n < 0) throw std::runtime_error("GetDeviceDataCount(transaction) failed: " + std::to_string(n));
            total += n;
        }
        return total;
    }

private:
    std::vector<void*> handles_;
};

// A scratch directory removed at the end.
struct TempDir {
    std::string path;
    TempDir() {
        char name[] = "/tmp/vantcollect-bench-XXXXXX";
        if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp");
        path = name;
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

void wait_until(const std::function<bool()>& done, std::chrono::seconds limit, const char* what) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) throw std::runtime_error(what);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Args: panels, events a second each.
void BM_CollectorAgainstEmulators(benchmark::State& state) {
    const auto panels = static_cast<size_t>(state.range(0));
    const auto rate = state.range(1);
    const int window = window_seconds();
    for (auto _ : state) {
        try {
            TempDir dir;
            Child cluster({bin("vantcollect_mock_cluster")}, dir.path + "/mock.log");
            auto line = cluster.read_line();
            if (!line || line->rfind("bootstrap ", 0) != 0) throw std::runtime_error("mock cluster: " + cluster.log());
            const std::string bootstrap = line->substr(10);
            if (cluster.read_line() != "ready") throw std::runtime_error("mock cluster not ready");
            for (const std::string& command :
                 {std::string("topic vant.panels 4"), "topic vant.events " + std::to_string(kEventsPartitions)}) {
                cluster.write(command + "\n");
                if (cluster.read_line() != "ok " + command) throw std::runtime_error("mock cluster: " + command);
            }

            std::vector<std::unique_ptr<PanelProcess>> emulators;
            for (size_t p = 0; p < panels; ++p)
                emulators.push_back(PanelProcess::start(
                    {"--tcp", "0", "--events", std::to_string(rate), "--seed", std::to_string(p + 1)}));

            const std::string config = dir.path + "/collector.toml";
            {
                std::ofstream out(config);
                out << "[kafka]\nbootstrap_servers = \"" << bootstrap << "\"\n"
                    << "[kafka.consumer]\n\"session.timeout.ms\" = 6000\n\"heartbeat.interval.ms\" = 500\n"
                    << "[topics]\npanels = \"vant.panels\"\nevents = \"vant.events\"\n"
                    << "[poll]\ninterval_ms = " << kPollIntervalMs << "\nlive = true\n"
                    << "[metrics]\nlisten = \"127.0.0.1:0\"\n";
                for (size_t p = 0; p < panels; ++p)
                    out << "[[panel]]\nid = \"panel-" << p << "\"\nconnect = \"protocol=TCP,ipaddress=127.0.0.1,port="
                        << emulators[p]->tcp_port() << ",timeout=4000,passwd=\"\n";
            }
            {
                Child reg({bin("vantcollect"), "register", config}, dir.path + "/register.log");
                if (reg.wait(std::chrono::seconds(60)) != 0) throw std::runtime_error("register: " + reg.log());
            }

            Collector collector(config, dir.path + "/run.log");
            wait_until([&] { return collector.exited() || count_of(collector.log(), ": polling (") >= panels; },
                       std::chrono::seconds(60), "the collector did not take every panel");
            const std::string log = collector.log();
            const auto at = log.find("metrics on 127.0.0.1:");
            if (at == std::string::npos) throw std::runtime_error("collector: " + log);
            httplib::Client client("127.0.0.1", std::stoi(log.substr(at + 21)));

            // Drain what piled up while the rig started, then measure.
            std::this_thread::sleep_for(std::chrono::seconds(3));
            const TableCounter tables(emulators);
            // The rows counted, stamped with the middle of the count.
            const auto count_rows = [&](Clock::time_point& at) {
                const auto start = Clock::now();
                const double rows = tables.rows();
                at = start + (Clock::now() - start) / 2;
                return rows;
            };
            Clock::time_point rows0_at, rows1_at;
            const double rows0 = count_rows(rows0_at);
            double panels_cpu0 = 0, panels_cpu1 = 0;
            for (auto& e : emulators) panels_cpu0 += process_cpu_s(e->pid());
            const auto t0 = Clock::now();
            const Counts c0 = read_metrics(client);
            const double cpu0 = process_cpu_s(collector.pid());
            const MachineCpu m0 = MachineCpu::now();
            std::this_thread::sleep_for(std::chrono::seconds(window));
            const Counts c1 = read_metrics(client);
            const double cpu1 = process_cpu_s(collector.pid());
            const MachineCpu m1 = MachineCpu::now();
            const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
            for (auto& e : emulators) panels_cpu1 += process_cpu_s(e->pid());
            const double rows1 = count_rows(rows1_at);
            const Counts last = read_metrics(client);
            state.SetIterationTime(wall);

            const double nominal = static_cast<double>(panels) * static_cast<double>(rate);
            const double offered = (rows1 - rows0) / std::chrono::duration<double>(rows1_at - rows0_at).count();
            // Rows on the panels not yet marked: what the collector is behind by.
            const double behind = rows1 - last.log_marked;
            const double log_rate = (c1.log_marked - c0.log_marked) / wall;
            const double live_rate = (c1.live - c0.live) / wall;
            const double records = (c1.log_published - c0.log_published) + (c1.live - c0.live);
            const double rounds = c1.rounds - c0.rounds;
            const double round_ms = rounds > 0 ? (c1.round_seconds - c0.round_seconds) * 1e3 / rounds : 0;
            const double collector_cores = (cpu1 - cpu0) / wall;
            const double panels_cores = (panels_cpu1 - panels_cpu0) / wall;
            const double machine_busy = m1.total > m0.total ? static_cast<double>(m1.busy - m0.busy) /
                                                                  static_cast<double>(m1.total - m0.total)
                                                            : 0;
            const long cores = sysconf(_SC_NPROCESSORS_ONLN);

            state.counters["nominal_per_s"] = nominal;
            state.counters["offered_per_s"] = offered;
            state.counters["rows_behind"] = behind;
            state.counters["log_rows_per_s"] = log_rate;
            state.counters["live_per_s"] = live_rate;
            state.counters["cpu_us_per_record"] = records > 0 ? (cpu1 - cpu0) * 1e6 / records : 0;
            state.counters["round_ms"] = round_ms;
            state.counters["collector_cores"] = collector_cores;
            state.counters["panels_cores"] = panels_cores;
            state.counters["machine_busy"] = machine_busy;

            const char* limit = nullptr;
            if (log_rate >= 0.95 * offered && machine_busy >= 0.9)
                limit = "the offered rate: the collector keeps up, the machine is full, its ceiling is higher";
            else if (log_rate >= 0.95 * offered)
                limit = "the offered rate: the collector keeps up with the emulators";
            else if (machine_busy >= 0.9)
                limit = "the machine's CPU (collector, emulators and brokers share it)";
            else
                limit = "per-panel round trips and delivery waits (CPU left idle)";
            state.SetLabel(limit);
            std::printf("collector, %zu panels x %lld events/s (%.0f/s nominal, %.0f rows/s offered): "
                        "%.0f log rows/s marked, %.0f behind at the end, %.0f live/s, %.1f us CPU per record, "
                        "%.0f ms a panel round (+%d ms interval), collector %.2f cores, emulators %.2f cores, "
                        "machine %.0f%% busy of %ld cores; limited by %s\n",
                        panels, static_cast<long long>(rate), nominal, offered, log_rate, behind, live_rate,
                        state.counters["cpu_us_per_record"].value, round_ms, kPollIntervalMs, collector_cores,
                        panels_cores, machine_busy * 100, cores, limit);
            std::fflush(stdout);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
}

BENCHMARK(BM_CollectorAgainstEmulators)
    ->ArgNames({"panels", "rate"})
    ->Args({10, 20})
    ->Args({50, 20})
    ->Args({100, 20})
    ->Args({20, 1000})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
