/*
 * Runs the vantpanel emulator as a child process for a test and keeps everything it prints.
 * start() spawns the child with pipes on its standard input, output and error, then starts a
 * drainer thread. That thread appends the child's output and error to two strings under mutex_.
 * start() polls the output string for "ready", then reads the lines before it into host and ports.
 * stop() closes standard input, sends SIGTERM, reaps the child (with SIGKILL after the time-out),
 * joins the drainer and closes the pipes. The destructor calls stop() for a running child, or
 * frees what a failed start left.
 */
#include "panel_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace vant::test {
namespace {

using Clock = std::chrono::steady_clock;

void split_address(const std::string& where, std::string* host, uint16_t* port) {
    const auto colon = where.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("vantpanel printed an odd endpoint: " + where);
    *host = where.substr(0, colon);
    *port = static_cast<uint16_t>(std::stoi(where.substr(colon + 1)));
}

}  // namespace

// An empty variable counts as unset, so an empty VANTPANEL falls through to the build folder.
std::string PanelProcess::binary_path() {
    if (const char* p = std::getenv("VANTPANEL"); p && *p) return p;
    if (const char* b = std::getenv("VANTSDK_BUILD_DIR"); b && *b) return std::string(b) + "/bin/vantpanel";
    throw std::runtime_error("neither VANTPANEL nor VANTSDK_BUILD_DIR is set: cannot find vantpanel");
}

std::unique_ptr<PanelProcess> PanelProcess::start(const std::vector<std::string>& args, const Env& env,
                                                  std::chrono::milliseconds timeout) {
    // Created before anything can throw: if a later step throws, its destructor sees pid_ -1 and
    // only closes the descriptors already stored.
    std::unique_ptr<PanelProcess> p(new PanelProcess());
    const std::string binary = binary_path();

    int out_pipe[2], err_pipe[2];
    // Every pipe end is close-on-exec, so the child keeps only the ends that the dup2 actions
    // place on 0, 1 and 2, which are not close-on-exec.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    // Standard input is a pipe of the test's own (write_input), never the terminal's.
    int in_pipe[2] = {-1, -1};
    // If this pipe cannot be made, in_fd_ stays -1 and write_input() returns false.
    if (::pipe2(in_pipe, O_CLOEXEC) == 0) posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);

    std::vector<std::string> argv_text{binary};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers point into argv_text, which must live until posix_spawn returns.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_text;
    // Copies the parent's environment, but drops each entry that a name in env overrides. The
    // match is on "name=", so overriding VANTPANEL_PASSWORD keeps VANTPANEL_PASSWORD2.
    for (char** e = environ; *e; ++e) {
        const std::string item = *e;
        bool replaced = false;
        for (const auto& [k, v] : env) replaced = replaced || item.rfind(k + "=", 0) == 0;
        if (!replaced) env_text.push_back(item);
    }
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The child starts with the default signal mask and dispositions.
    posix_spawnattr_t attr;
    // Resetting every signal to its default also undoes the SIGPIPE ignore that write_input()
    // sets, because ignored dispositions would otherwise pass through exec.
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // posix_spawn returns an error number instead of setting errno, so strerror(rc) is used below.
    const int rc = ::posix_spawn(&p->pid_, binary.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // With the parent's copies of the write ends closed, the read ends reach end of file once the
    // child exits, and this is what ends drain().
    if (in_pipe[0] >= 0) ::close(in_pipe[0]);
    p->in_fd_ = in_pipe[1];
    p->out_fd_ = out_pipe[0];
    p->err_fd_ = err_pipe[0];
    // pid_ -1 sends the destructor down its cleanup branch, which closes the descriptors stored
    // just above.
    if (rc != 0) {
        p->pid_ = -1;
        throw std::runtime_error("cannot start " + binary + ": " + std::strerror(rc));
    }
    // The raw pointer stays valid because stop() or the destructor joins this thread before the
    // object is freed.
    p->drainer_ = std::thread([raw = p.get()] { raw->drain(); });

    // Wait for "ready" on standard output.
    const auto deadline = Clock::now() + timeout;
    // Checks every 5 ms; the lock covers only the scan of the shared strings.
    for (;;) {
        {
            std::lock_guard lock(p->mutex_);
            const auto at = p->out_text_.find("ready\n");
            if (at != std::string::npos) {
                // Only the text before "ready" is split into lines, so "ready" itself is never an
                // endpoint line.
                std::istringstream in(p->out_text_.substr(0, at));
                for (std::string line; std::getline(in, line);) p->lines_.push_back(line);
                break;
            }
            // Leaving stopped_ false makes the destructor call stop(), which reaps the child that
            // has already exited and joins the drainer.
            if (p->out_closed_) {
                const std::string why = "vantpanel exited before ready: " + p->err_text_;
                p->stopped_ = false;
                throw std::runtime_error(why);
            }
        }
        // Checked outside the lock, because log() takes mutex_ itself.
        if (Clock::now() > deadline) throw std::runtime_error("vantpanel was not ready in time: " + p->log());
        ::poll(nullptr, 0, 5);
    }
    // Lines of an unknown kind are skipped; a tcp, udp or usb line with no space gives an empty
    // address, which split_address rejects.
    for (const auto& line : p->lines_) {
        const auto space = line.find(' ');
        const std::string kind = line.substr(0, space);
        const std::string where = space == std::string::npos ? "" : line.substr(space + 1);
        if (kind == "tcp") split_address(where, &p->host_, &p->tcp_port_);
        else if (kind == "udp") split_address(where, &p->host_, &p->udp_port_);
        else if (kind == "usb") split_address(where, &p->host_, &p->usb_port_);
        else if (kind == "serial") p->serial_ = where;
        else if (kind == "discovery") {
            std::string any_address;  // the socket hears every local address
            split_address(where, &any_address, &p->discovery_port_);
        }
    }
    // Used when no tcp, udp or usb line names a host.
    if (p->host_.empty()) p->host_ = "127.0.0.1";
    return p;
}

// Waits on both pipes with no time-out. A descriptor set to -1 is ignored by poll, and the loop
// ends when both have reached end of file or failed.
void PanelProcess::drain() {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            // A hang-up also sets revents; the read then returns 0 and closes that side.
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            std::lock_guard lock(mutex_);
            if (n > 0) {
                (i == 0 ? out_text_ : err_text_).append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                if (i == 0) out_closed_ = true;
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Set here too, so a failed poll still lets start() stop waiting.
    std::lock_guard lock(mutex_);
    out_closed_ = true;
}

// With SIGPIPE ignored for the whole process, writing to a pipe the panel has closed fails with
// EPIPE.
bool PanelProcess::write_input(const std::string& text) {
    ::signal(SIGPIPE, SIG_IGN);  // a panel that has gone gives false, not the end of the test
    size_t done = 0;
    // Loops over partial writes until all of text is written.
    while (in_fd_ >= 0 && done < text.size()) {
        const ssize_t n = ::write(in_fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return in_fd_ >= 0;
}

// Closing standard input first lets a panel that reads it see end of file; a second call returns
// the saved status.
int PanelProcess::stop(std::chrono::milliseconds timeout) {
    if (in_fd_ >= 0) ::close(in_fd_);
    in_fd_ = -1;
    if (stopped_ || pid_ <= 0) return status_;
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    pid_t r = 0;
    while ((r = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) ::poll(nullptr, 0, 5);
    if (r == 0) {
        ::kill(pid_, SIGKILL);
        r = ::waitpid(pid_, &status, 0);
    }
    stopped_ = true;
    // For example, a panel that handles SIGTERM and exits 0 gives 0, and one ended by SIGKILL
    // gives -1.
    status_ = (r == pid_ && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    if (drainer_.joinable()) drainer_.join();
    ::close(out_fd_);
    ::close(err_fd_);
    // A panel that did not end cleanly (a sanitizer report, a crash): show its log.
    if (status_ != 0) std::fprintf(stderr, "vantpanel ended with status %d; its log:\n%s\n", status_, log().c_str());
    return status_;
}

// After a successful stop() nothing is left to free, because stop() has already joined the drainer
// and closed the pipes.
PanelProcess::~PanelProcess() {
    if (pid_ > 0 && !stopped_) {
        stop();
    } else if (pid_ <= 0) {
        if (in_fd_ >= 0) ::close(in_fd_);
        if (drainer_.joinable()) drainer_.join();
        if (out_fd_ >= 0) ::close(out_fd_);
        if (err_fd_ >= 0) ::close(err_fd_);
    }
}

std::string PanelProcess::log() const {
    std::lock_guard lock(mutex_);
    return err_text_;
}

// The search goes on from at + 1, so overlapping matches count: "aa" in "aaa" counts twice.
// Counting stops once count is reached.
bool PanelProcess::wait_for_log(const std::string& text, std::chrono::milliseconds timeout, size_t count) const {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const std::string now = log();
        size_t seen = 0;
        for (size_t at = now.find(text); at != std::string::npos && seen < count; at = now.find(text, at + 1)) ++seen;
        if (seen >= count) return true;
        if (Clock::now() > deadline) return false;
        ::poll(nullptr, 0, 5);
    }
}

}  // namespace vant::test
