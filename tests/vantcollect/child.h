// A program started by a test: its standard input a pipe the test writes,
// its standard output read line by line, its standard error kept in a file.
// The process is killed (SIGKILL) and reaped when the object goes away.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantcollect::test {

// dup2 clears close-on-exec on descriptors 0 and 1, so they survive exec while the original pipe
// ends close. If the log file cannot be opened, the child keeps the inherited standard error.
// execv takes argv[0] as a path with no PATH search, and a failed exec exits with 127.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::string& stderr_path) : stderr_path_(stderr_path) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err >= 0) dup2(err, 2);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        // The parent closes the child's ends of the pipes so that read_line sees end of file once
        // the child exits.
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    // The child is killed only if wait has not already reaped it.
    ~Child() {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (in_ >= 0) close(in_);
        if (out_ >= 0) close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next line of standard output, or nothing at its end or after the time-out.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        // Output is buffered in pending_, so a line split across several reads is joined and text
        // after the last newline is kept for the next call. At end of file, a final line without a
        // newline is never returned.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            if (auto at = pending_.find('\n'); at != std::string::npos) {
                std::string line = pending_.substr(0, at);
                pending_.erase(0, at + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                     std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            pending_.append(chunk, static_cast<size_t>(n));
        }
    }
    // Makes a single write, so a short write returns false and is not retried.
    bool write(const std::string& text) {
        return ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    void kill(int signal) { ::kill(pid_, signal); }
    // Waits for the exit; the exit code, or 128 + the signal.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        // Checks every 20 ms with WNOHANG. Exit 3 gives 3 and SIGTERM gives 143; on time-out the
        // child is killed and the result is 137.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (status_ < 0) {
            int status = 0;
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                status_ = 128 + SIGKILL;
                break;
            }
            usleep(20000);
        }
        return status_;
    }
    // Rereads the whole file on every call, so it shows everything written so far.
    std::string log() const {
        std::ifstream in(stderr_path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    // Stays -1 until the child has been reaped; after that it holds the value wait returns.
    int status_ = -1;
    std::string stderr_path_;
    std::string pending_;
};

}  // namespace vantcollect::test
