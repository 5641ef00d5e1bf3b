/*
 * Starts a program with fork and execv, its standard output on a pipe, then lets the host poll
 * that pipe and end the program. start keeps the pid and the pipe's read end. read_some reads from
 * that end, and stop signals the program, reaps it and closes the pipe. The destructor calls stop.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vant::platform {

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::running() const { return process_ > 0; }

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args, std::string& error) {
    int pipe_fd[2];
    // O_CLOEXEC keeps both ends out of any started program; dup2 in the child clears the flag on
    // the copy that becomes standard output.
    if (pipe2(pipe_fd, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Built before fork, so the child only calls dup2, open, execv and _exit.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        close(pipe_fd[0]);
        close(pipe_fd[1]);
        return false;
    }
    if (pid == 0) {
        dup2(pipe_fd[1], STDOUT_FILENO);
        const int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) dup2(null_fd, STDERR_FILENO);
        execv(program.c_str(), argv.data());
        // Reached only when execv failed; stop then reports status 127.
        _exit(127);
    }
    // Unless the parent closes its copy of the write end, the read end never sees the end of
    // output.
    close(pipe_fd[1]);
    process_ = pid;
    output_ = pipe_fd[0];
    return true;
}

int64_t ChildProcess::read_some(std::span<char> buffer, int timeout_ms) {
    if (output_ < 0) return 0;
    pollfd p{static_cast<int>(output_), POLLIN, 0};
    int ready = poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
    if (ready < 0 && errno == EINTR) return -1;
    if (ready <= 0) return -1;
    ssize_t n;
    do {
        n = read(static_cast<int>(output_), buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    return n < 0 ? 0 : n;
}

int ChildProcess::stop() {
    if (process_ <= 0) return -1;
    const pid_t pid = static_cast<pid_t>(process_);
    kill(pid, SIGTERM);
    int status = 0;
    int result = -1;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result = WEXITSTATUS(status);
    process_ = -1;
    if (output_ >= 0) close(static_cast<int>(output_));
    output_ = -1;
    return result;
}

}  // namespace vant::platform
