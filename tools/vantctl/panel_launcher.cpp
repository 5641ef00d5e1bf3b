#include "panel_launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

namespace vantctl {

std::string own_program_folder() {
    char path[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string p(path, static_cast<size_t>(n));
    auto slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

PanelProcess::~PanelProcess() { stop(); }

bool PanelProcess::start(const std::string& program, const std::vector<std::string>& args, int wait_ms) {
    int pipe_fd[2];
    if (pipe2(pipe_fd, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        error_ = std::string("fork: ") + std::strerror(errno);
        close(pipe_fd[0]);
        close(pipe_fd[1]);
        return false;
    }
    if (pid == 0) {
        dup2(pipe_fd[1], STDOUT_FILENO);
        // The panel's log would interleave with what vantctl shows.
        int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) dup2(null_fd, STDERR_FILENO);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(pipe_fd[1]);
    pid_ = pid;
    out_fd_ = pipe_fd[0];

    std::string pending;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            error_ = "the panel did not report ready in time";
            stop();
            return false;
        }
        pollfd p{out_fd_, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char chunk[512];
        ssize_t n = read(out_fd_, chunk, sizeof chunk);
        if (n <= 0) {
            error_ = "the panel exited before it was ready (is " + program + " built?)";
            stop();
            return false;
        }
        pending.append(chunk, static_cast<size_t>(n));
        size_t eol;
        while ((eol = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line == "ready") return true;
            auto space = line.find(' ');
            if (space != std::string::npos) endpoints_[line.substr(0, space)] = line.substr(space + 1);
        }
    }
}

int PanelProcess::stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    int result = -1;
    if (waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) result = WEXITSTATUS(status);
    pid_ = -1;
    if (out_fd_ >= 0) close(out_fd_);
    out_fd_ = -1;
    return result;
}

std::string PanelProcess::endpoint(const std::string& kind) const {
    auto it = endpoints_.find(kind);
    return it == endpoints_.end() ? std::string() : it->second;
}

std::string PanelProcess::host(const std::string& kind) const {
    std::string e = endpoint(kind);
    auto colon = e.rfind(':');
    return colon == std::string::npos ? e : e.substr(0, colon);
}

int PanelProcess::port(const std::string& kind) const {
    std::string e = endpoint(kind);
    auto colon = e.rfind(':');
    return colon == std::string::npos ? 0 : std::atoi(e.c_str() + colon + 1);
}

}  // namespace vantctl
