#include "panel/endpoints.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "panel/auth.h"
#include "panel/log.h"
#include "panel/panel.h"
#include "panel/session.h"
#include "vantsdk/talven.h"
#include "wire/frame.h"

namespace vant::panel {
namespace {

constexpr size_t kMaxConnections = 64;  // TCP and USB connections served at once
constexpr size_t kMaxUdpSessions = 64;  // UDP senders remembered; the least recently heard goes first

std::runtime_error system_error(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

std::string host_text(const sockaddr_in& a) {
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    return ip;
}

std::string address_text(const sockaddr_in& a) { return host_text(a) + ":" + std::to_string(ntohs(a.sin_port)); }

// Closes a connection the panel will not serve with a reset: a peer that
// reconnects in a loop then leaves no closing state behind on the panel.
void refuse_connection(int fd) {
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
}

// Waits until fd has the event or the stop signal fires. Returns 1 when fd is
// ready, 0 on time-out, -1 on stop.
int wait_for(int fd, short events, int stop_fd, int timeout_ms) {
    pollfd p[2] = {{stop_fd, POLLIN, 0}, {fd, events, 0}};
    for (;;) {
        const int n = ::poll(p, fd >= 0 ? 2 : 1, timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (p[0].revents) return -1;
        return n == 0 ? 0 : 1;
    }
}

// Sleeps ms milliseconds unless stopped first. False when stopped.
bool pause_unless_stopped(uint32_t ms, int stop_fd) {
    return ms == 0 || wait_for(-1, 0, stop_fd, static_cast<int>(ms)) == 0;
}

// How long a connection may stay silent: it is closed when it opens no
// session within the open limit or sends nothing for the idle limit (0: no
// such limit). The serial line has no limits: it stays for every host.
class SilenceDeadline {
public:
    using Clock = std::chrono::steady_clock;

    static SilenceDeadline none() { return SilenceDeadline(0, 0); }
    // Limits counted from now, the connection's start.
    SilenceDeadline(uint32_t open_limit_s, uint32_t idle_limit_s)
        : open_limit_s_(open_limit_s), idle_limit_s_(idle_limit_s), connected_(Clock::now()), last_heard_(connected_) {}

    void heard() { last_heard_ = Clock::now(); }

    // The wait for the next bytes in milliseconds (-1: no end) while the
    // session is (or is not yet) opened.
    int wait_ms(bool opened) const {
        std::optional<Clock::time_point> deadline;
        if (open_limit_s_ > 0 && !opened) deadline = open_end();
        if (idle_limit_s_ > 0) {
            const auto idle_end = last_heard_ + std::chrono::seconds(idle_limit_s_);
            if (!deadline || idle_end < *deadline) deadline = idle_end;
        }
        if (!deadline) return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        return static_cast<int>(std::clamp<int64_t>(left, 0, INT32_MAX));
    }

    // Why a wait that ran out ends the connection, for the log.
    std::string reason(bool opened) const {
        if (open_limit_s_ > 0 && !opened && Clock::now() >= open_end())
            return "no session opened within " + std::to_string(open_limit_s_) + " s";
        return "idle for " + std::to_string(idle_limit_s_) + " s";
    }

private:
    Clock::time_point open_end() const { return connected_ + std::chrono::seconds(open_limit_s_); }

    uint32_t open_limit_s_;
    uint32_t idle_limit_s_;
    Clock::time_point connected_;
    Clock::time_point last_heard_;
};

// What carries a byte stream: a socket (sent without SIGPIPE) or a terminal line.
enum class Carrier { socket, line };

// Writes all bytes to a non-blocking descriptor. False when the peer is gone
// or the server stops.
bool write_all(int fd, std::span<const uint8_t> bytes, int stop_fd, Carrier carrier) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = carrier == Carrier::socket ? ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                                 : ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (wait_for(fd, POLLOUT, stop_fd, -1) < 0) return false;
            continue;
        }
        return false;
    }
    return true;
}

// The frame bytes of a reply; a reply too long for the medium becomes a refusal.
std::vector<uint8_t> encode_reply(const wire::Frame& frame, size_t max_frame) {
    std::vector<uint8_t> bytes;
    if (wire::encode_frame(bytes, frame.code, frame.payload, frame.session, frame.address) && bytes.size() <= max_frame)
        return bytes;
    bytes.clear();
    const uint8_t refusal[] = {error_byte::kTooLarge};
    wire::encode_frame(bytes, CMD_ACK_ERROR, refusal, frame.session, frame.address);
    return bytes;
}

int listen_tcp(const std::string& address, uint16_t port, uint16_t* bound) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1)
        throw std::runtime_error("--bind: not an IPv4 address: " + address);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw system_error("socket");
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The system's deepest backlog: the limit on connections is kept where
    // they are accepted (refused with a reset and a log line), so a burst of
    // hosts beyond it, the accept thread busy, is neither held back by SYN
    // retries nor reset by the kernel before the panel sees it.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        auto e = system_error("cannot listen on " + address + ":" + std::to_string(port));
        ::close(fd);
        throw e;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *bound = ntohs(a.sin_port);
    return fd;
}

int open_udp(const std::string& address, uint16_t port, uint16_t* bound) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1)
        throw std::runtime_error("--bind: not an IPv4 address: " + address);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw system_error("socket");
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        auto e = system_error("cannot bind UDP " + address + ":" + std::to_string(port));
        ::close(fd);
        throw e;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *bound = ntohs(a.sin_port);
    return fd;
}

}  // namespace

struct Server::Impl {
    explicit Impl(Panel& p) : panel(p) {
        stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stop_fd < 0) throw system_error("eventfd");
    }
    ~Impl() {
        for (int fd : {stop_fd, udp_fd, pty_master, pty_slave})
            if (fd >= 0) ::close(fd);
        for (auto& l : listeners)
            if (l.fd >= 0) ::close(l.fd);
    }

    struct Listener {
        int fd;
        Medium medium;
    };
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
        in_addr_t source;  // the peer's address, for the limit per source
    };

    Panel& panel;
    int stop_fd = -1;
    std::vector<Listener> listeners;
    int udp_fd = -1;
    int pty_master = -1;
    int pty_slave = -1;  // held open so the line never hangs up between hosts
    std::vector<std::thread> threads;
    std::mutex connections_mutex;
    std::list<Connection> connections;
    bool stopped = false;
    LogThrottle refusal_log{std::chrono::seconds(1)};

    // Frames on a byte stream (TCP, USB link, serial line) for one session,
    // until the peer goes, the server stops or the stream stays silent past
    // its deadline (a slot held by a silent peer would otherwise lock every
    // other host out).
    void serve_stream(int fd, Carrier carrier, Medium medium, const std::string& peer, wire::AddressFilter filter,
                      SilenceDeadline deadline) {
        Session session(panel, medium, peer);
        wire::Decoder decoder(filter);
        std::vector<uint8_t> buffer(65536);
        for (;;) {
            const int wait_ms = deadline.wait_ms(session.authenticated());
            const int ready = wait_ms == 0 ? 0 : wait_for(fd, POLLIN, stop_fd, wait_ms);
            if (ready < 0) return;
            if (ready == 0) {
                log_line("%s %s: closed, %s", medium_name(medium), peer.c_str(),
                         deadline.reason(session.authenticated()).c_str());
                return;
            }
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n == 0) return;
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
                return;
            }
            deadline.heard();
            decoder.feed(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
            if (!answer_frames(fd, carrier, session, decoder)) return;
        }
    }

    // Answers every whole frame the decoder holds. False when the peer is
    // gone or the server stops.
    bool answer_frames(int fd, Carrier carrier, Session& session, wire::Decoder& decoder) {
        while (auto frame = decoder.next()) {
            Outgoing out = session.handle(*frame);
            if (!pause_unless_stopped(out.delay_ms, stop_fd)) return false;
            for (const auto& reply : out.frames)
                if (!write_all(fd, encode_reply(reply, wire::kMaxFrame), stop_fd, carrier)) return false;
        }
        return true;
    }

    void accept_loop(Listener listener) {
        for (;;) {
            if (wait_for(listener.fd, POLLIN, stop_fd, -1) < 0) return;
            sockaddr_in a{};
            socklen_t len = sizeof a;
            const int fd = ::accept4(listener.fd, reinterpret_cast<sockaddr*>(&a), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) continue;
            const std::string peer = address_text(a);
            std::lock_guard lock(connections_mutex);
            size_t from_source = 0;
            for (auto it = connections.begin(); it != connections.end();) {
                if (it->done->load()) {
                    it->thread.join();
                    it = connections.erase(it);
                } else {
                    from_source += it->source == a.sin_addr.s_addr;
                    ++it;
                }
            }
            const bool full = connections.size() >= kMaxConnections;
            if (full || from_source >= panel.options().per_source) {
                if (const auto held_back = refusal_log.allow(std::chrono::steady_clock::now())) {
                    const std::string why = full ? std::to_string(connections.size()) + " connections open"
                                                 : std::to_string(from_source) + " connections from " + host_text(a) +
                                                       " open";
                    const std::string more =
                        *held_back ? " (" + std::to_string(*held_back) + " more refused since the last such line)" : "";
                    log_line("%s %s: refused, %s%s", medium_name(listener.medium), peer.c_str(), why.c_str(),
                             more.c_str());
                }
                refuse_connection(fd);
                continue;
            }
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto done = std::make_shared<std::atomic<bool>>(false);
            const Medium medium = listener.medium;
            const SilenceDeadline deadline(panel.options().open_limit_s, panel.options().idle_limit_s);
            connections.push_back(Connection{std::thread([this, fd, medium, peer, done, deadline] {
                                                 serve_stream(fd, Carrier::socket, medium, peer,
                                                              wire::AddressFilter::any(), deadline);
                                                 ::close(fd);
                                                 done->store(true);
                                             }),
                                             done, a.sin_addr.s_addr});
        }
    }

    // A UDP sender's session, kept until it ends or the least recently heard
    // sender makes room for a new one.
    struct UdpPeer {
        std::unique_ptr<Session> session;
        uint64_t last_heard = 0;
    };
    using UdpPeers = std::map<std::string, UdpPeer>;

    UdpPeers::iterator udp_peer(UdpPeers& peers, const std::string& key) {
        auto it = peers.find(key);
        if (it != peers.end()) return it;
        if (peers.size() >= kMaxUdpSessions) {
            auto oldest = peers.begin();
            for (auto p = peers.begin(); p != peers.end(); ++p)
                if (p->second.last_heard < oldest->second.last_heard) oldest = p;
            peers.erase(oldest);
        }
        return peers.emplace(key, UdpPeer{std::make_unique<Session>(panel, Medium::udp, key), 0}).first;
    }

    void udp_loop() {
        UdpPeers peers;
        uint64_t clock = 0;
        std::vector<uint8_t> buffer(65536);
        for (;;) {
            if (wait_for(udp_fd, POLLIN, stop_fd, -1) < 0) return;
            sockaddr_in a{};
            socklen_t len = sizeof a;
            const ssize_t n = ::recvfrom(udp_fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&a), &len);
            if (n <= 0) continue;
            auto frame = wire::decode_datagram(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
            if (!frame) continue;
            const auto it = udp_peer(peers, address_text(a));
            it->second.last_heard = ++clock;
            Outgoing out = it->second.session->handle(*frame);
            if (it->second.session->ended()) peers.erase(it);
            if (!pause_unless_stopped(out.delay_ms, stop_fd)) return;
            for (const auto& reply : out.frames) {
                const auto bytes = encode_reply(reply, wire::kMaxDatagramFrame);
                ::sendto(udp_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
            }
        }
    }

    std::string open_pty() {
        pty_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (pty_master < 0) throw system_error("posix_openpt");
        char name[128] = {};
        if (::grantpt(pty_master) != 0 || ::unlockpt(pty_master) != 0 || ::ptsname_r(pty_master, name, sizeof name) != 0)
            throw system_error("pseudo-terminal");
        pty_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (pty_slave < 0) throw system_error(std::string("open ") + name);
        // A raw line: no echo, no translation, so frames pass unchanged.
        termios t{};
        if (::tcgetattr(pty_slave, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(pty_slave, TCSANOW, &t);
        }
        ::fcntl(pty_master, F_SETFL, ::fcntl(pty_master, F_GETFL) | O_NONBLOCK);
        return name;
    }
};

Server::Server(Panel& panel) : impl_(std::make_unique<Impl>(panel)) {}

Server::~Server() { stop(); }

std::vector<EndpointInfo> Server::open() {
    const PanelOptions& o = impl_->panel.options();
    std::vector<EndpointInfo> out;
    uint16_t port = 0;
    if (o.tcp_port) {
        impl_->listeners.push_back({listen_tcp(o.bind_address, *o.tcp_port, &port), Medium::tcp});
        out.push_back({"tcp", o.bind_address + ":" + std::to_string(port)});
    }
    if (o.udp_port) {
        impl_->udp_fd = open_udp(o.bind_address, *o.udp_port, &port);
        out.push_back({"udp", o.bind_address + ":" + std::to_string(port)});
    }
    if (o.usb_port) {
        impl_->listeners.push_back({listen_tcp(o.bind_address, *o.usb_port, &port), Medium::usb});
        out.push_back({"usb", o.bind_address + ":" + std::to_string(port)});
    }
    if (o.serial) out.push_back({"serial", impl_->open_pty()});
    return out;
}

void Server::start() {
    Impl& s = *impl_;
    for (const auto& l : s.listeners) s.threads.emplace_back([&s, l] { s.accept_loop(l); });
    if (s.udp_fd >= 0) s.threads.emplace_back([&s] { s.udp_loop(); });
    if (s.pty_master >= 0) {
        s.threads.emplace_back([&s] {
            s.serve_stream(s.pty_master, Carrier::line, Medium::serial, "line",
                           wire::AddressFilter::panel(s.panel.options().device_address), SilenceDeadline::none());
        });
    }
}

void Server::stop() {
    Impl& s = *impl_;
    if (s.stopped) return;
    s.stopped = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(s.stop_fd, &one, sizeof one);
    for (auto& t : s.threads)
        if (t.joinable()) t.join();
    std::lock_guard lock(s.connections_mutex);
    for (auto& c : s.connections)
        if (c.thread.joinable()) c.thread.join();
    s.connections.clear();
}

}  // namespace vant::panel
