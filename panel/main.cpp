// vantpanel: a virtual panel. See --help and docs/panel.md.
#include <malloc.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "panel/discovery.h"
#include "panel/endpoints.h"
#include "panel/file_store.h"
#include "panel/log.h"
#include "panel/options.h"
#include "panel/panel.h"
#include "platform/std_streams.h"

int main(int argc, char** argv) {
    // Before anything opens a descriptor: a closed standard stream must not
    // become a client's socket.
    vant::platform::reserve_standard_streams();
    using namespace vant::panel;
    // Signals are taken by sigwait below; every thread inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    // Bulk replies allocate megabytes per request: keep such blocks in the
    // heap for reuse instead of mapping fresh pages every time.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);

    const ParseResult parsed = parse_options(argc, argv, std::getenv("VANTPANEL_PASSWORD"));
    if (parsed.status == ParseResult::Status::help) {
        std::fputs(help_text().c_str(), stdout);
        return 0;
    }
    if (parsed.status == ParseResult::Status::error) {
        std::fprintf(stderr, "vantpanel: %s\n", parsed.message.c_str());
        return 2;
    }
    if (parsed.options.auth != AuthMode::open && parsed.options.password.empty())
        std::fprintf(stderr, "vantpanel: warning: the password is empty: any host that sends an empty password opens a session\n");
    try {
        Panel panel(parsed.options);
        Server server(panel);
        auto endpoints = server.open();
        std::unique_ptr<DiscoveryServer> discovery;
        if (parsed.options.discovery_port) {
            discovery = std::make_unique<DiscoveryServer>(panel);
            endpoints.push_back(discovery->open());
        }
        server.start();
        if (discovery) discovery->start();
        log_line("auth %s, files in %s, %s database", auth_mode_name(parsed.options.auth), panel.files().path().c_str(),
                 parsed.options.db_file.empty() ? "in-memory" : "file");
        for (const auto& e : endpoints) std::printf("%s %s\n", e.kind.c_str(), e.where.c_str());
        std::printf("ready\n");
        // Whoever started the panel reads its endpoints here: a panel that
        // could not tell them serves nobody who knows where it is.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, "vantpanel: cannot write the endpoints and 'ready' to standard output: stopping\n");
            if (discovery) discovery->stop();
            server.stop();
            return 1;
        }

        int received = 0;
        sigwait(&signals, &received);
        log_line("signal %d: stopping", received);
        if (discovery) discovery->stop();
        server.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vantpanel: %s\n", e.what());
        return 1;
    }
    return 0;
}
