// Runs build/bin/vantctl as a person or a script would and keeps what it
// printed and its exit status.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace vantctl_test {

struct ToolRun {
    int status = -1;
    std::string out, err;
};

// Runs build/bin/vantctl with the arguments, extra environment and standard
// input; standard output goes to stdout_path when one is given (out stays empty).
// Reads a child's standard output and standard error until both are closed
// (a pseudo-terminal ends in EIO once its last writer is gone), closes them,
// then waits for the child: what each got and its exit status.
inline ToolRun collect_run(pid_t pid, int out_fd, int err_fd) {
    ToolRun r;
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0) {
        if (poll(fds, 2, 60000) <= 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    for (const pollfd& f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

inline ToolRun vantctl(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
            const std::string& input = "", const std::string& stdout_path = "") {
    std::string program = std::string(std::getenv("VANTSDK_BUILD_DIR")) + "/bin/vantctl";
    int out[2], err[2], in[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    EXPECT_EQ(pipe(in), 0);
    pid_t pid = fork();
    if (pid == 0) {
        if (stdout_path.empty()) {
            dup2(out[1], 1);
        } else {
            int fd = open(stdout_path.c_str(), O_WRONLY);
            if (fd < 0) _exit(126);
            dup2(fd, 1);
        }
        dup2(err[1], 2);
        dup2(in[0], 0);
        close(out[0]);
        close(err[0]);
        close(in[1]);
        for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    close(in[0]);
    if (!input.empty()) (void)!write(in[1], input.data(), input.size());
    close(in[1]);
    return collect_run(pid, out[0], err[0]);
}

// Each line of a text parsed by a strict JSON parser (a line that is not
// JSON fails the test). Keys keep their order.
inline std::vector<nlohmann::ordered_json> json_lines(const std::string& text) {
    std::vector<nlohmann::ordered_json> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        try {
            out.push_back(nlohmann::ordered_json::parse(line));
        } catch (const nlohmann::json::exception& e) {
            ADD_FAILURE() << "not a JSON line: " << line << " (" << e.what() << ")";
        }
    }
    return out;
}

// The one JSON object of a text (an error on standard error, a record).
inline nlohmann::ordered_json json_of(const std::string& text) {
    auto lines = json_lines(text);
    EXPECT_EQ(lines.size(), 1u) << text;
    return lines.empty() ? nlohmann::ordered_json() : lines.front();
}

}  // namespace vantctl_test
