/*
 * Launches the panel program as a child process and reads its output until it prints "ready". Each
 * earlier line of the form "kind value" is kept as that kind's endpoint. The endpoint, host and
 * port methods then read those stored endpoints.
 */
#include "panel_launcher.h"

#include <array>
#include <chrono>

#include "platform/program_files.h"

namespace vantctl {

std::string own_program_folder() { return vant::platform::program_folder(); }

PanelProcess::~PanelProcess() { stop(); }

// The wait_ms budget covers every read together, because each read is given only the time that is
// left before one fixed deadline.
bool PanelProcess::start(const std::string& program, const std::vector<std::string>& args, int wait_ms) {
    if (!process_.start(program, args, error_)) return false;
    std::string pending;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            error_ = "the panel did not report ready in time";
            stop();
            return false;
        }
        std::array<char, 512> chunk{};
        const int64_t n = process_.read_some(chunk, static_cast<int>(left.count()));
        // A negative count reads nothing and loops back, so only the deadline check ends a silent
        // wait.
        if (n < 0) continue;
        if (n == 0) {
            error_ = "the panel exited before it was ready (is " + program + " built?)";
            stop();
            return false;
        }
        pending.append(chunk.data(), static_cast<size_t>(n));
        size_t eol;
        // Lines can arrive split across chunks, so a partial line stays in pending until its
        // newline arrives.
        while ((eol = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line == "ready") return true;
            auto space = line.find(' ');
            // A line without a space is ignored, and a kind printed twice keeps its later value.
            if (space != std::string::npos) endpoints_[line.substr(0, space)] = line.substr(space + 1);
        }
    }
}

int PanelProcess::stop() { return process_.stop(); }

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
    // The port is 0 when there is no colon or no endpoint.
    return colon == std::string::npos ? 0 : std::atoi(e.c_str() + colon + 1);
}

}  // namespace vantctl
