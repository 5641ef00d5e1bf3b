/*
 * Answers discovery searches and network-change requests for a set of emulated panels, over UDP
 * and through serial_discovery. DiscoveryPanels holds each panel's MAC, addresses, extra settings
 * and nonce. Its handle, under a mutex, turns a search into one description per panel, sealed when
 * secured. It turns a change into a password-checked or signature-checked request, which apply
 * performs as a whole or not at all. DiscoveryServer::Impl runs a poll loop on its own thread.
 * receive decodes datagrams and queues each answer, after a random delay, in a time-ordered map.
 * send_from sends each answer from its panel's own address. Calls go open, then start, then stop.
 */
#include "panel/discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "common/key_value.h"
#include "panel/auth.h"
#include "panel/log.h"
#include "panel/panel.h"
#include "panel/serial_discovery.h"
#include "vantsdk/ravixutils.h"
#include "vantsdk/talven.h"
#include "wire/frame.h"

namespace vant::panel {
namespace {

constexpr uint16_t kSearch = CMD_SEARCH;
constexpr uint16_t kSearchEx = CMD_SEARCH_EX;
constexpr uint16_t kChange = CMD_CHANGE_NETWORK;
constexpr uint16_t kAccepted = CMD_ACK_OK;
constexpr uint16_t kRefused = CMD_ACK_ERROR;
// Refusals send this code as the first payload byte, followed by the panel's MAC.
constexpr int8_t kRefusedPassword = -101;  // wrong password or signature
constexpr int8_t kRefusedSetting = -1;     // a setting the panel cannot apply

std::string ipv4_text(uint32_t host_order) {
    in_addr a{};
    a.s_addr = htonl(host_order);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// A locally administered MAC built from the panel's index.
std::string mac_of(std::size_t i) {
    char text[32];
    // The index fills the last three octets: index 258 gives 02:56:50:00:01:02.
    std::snprintf(text, sizeof text, "02:56:50:%02X:%02X:%02X", static_cast<unsigned>((i >> 16) & 0xFF),
                  static_cast<unsigned>((i >> 8) & 0xFF), static_cast<unsigned>(i & 0xFF));
    return text;
}

std::string fresh_nonce() {
    std::array<char, RAVIXUTIL_NONCE_SIZE> nonce{};
    // Throws, so building secured panels or accepting a change fails when the helper cannot make a
    // nonce.
    if (RavixUtil_MakeNonce(nonce.data(), static_cast<int32_t>(nonce.size())) <= 0)
        throw std::runtime_error("the security helper could not make a nonce");
    return nonce.data();
}

// Whether this host holds the address (a socket can be bound to it).
bool is_local_address(const std::string& ip) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (::inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1) return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // The socket is bound to port 0, so only the address decides whether bind succeeds.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

bool is_netmask(const std::string& text) {
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    const uint32_t m = ntohl(a.s_addr);
    return (m & (~m >> 1)) == 0 || m == 0;  // ones then zeros
}

}  // namespace

DiscoveryPanels::DiscoveryPanels(Panel& panel) : panel_(panel) {
    const PanelOptions& o = panel.options();
    const uint32_t first = 0x7F000002;  // 127.0.0.2
    panels_.resize(o.panels);
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        DiscoveredPanel& p = panels_[i];
        p.mac = mac_of(i + 1);
        p.ip = o.panel_addresses.empty() ? ipv4_text(first + static_cast<uint32_t>(i)) : o.panel_addresses[i];
        if (!o.panel_addresses.empty()) {
            p.netmask = "255.255.255.0";
            p.gateway = "0.0.0.0";
        }
        if (o.secured) p.nonce = fresh_nonce();
    }
}

DiscoveryPanels::~DiscoveryPanels() = default;

Credentials& DiscoveryPanels::credentials(std::size_t i) {
    // Panel 0 shares the main panel's credentials; every other panel gets its own, built on first
    // use from the configured password.
    if (i == 0) return panel_.credentials();
    DiscoveredPanel& p = panels_[i];
    if (!p.own_credentials) p.own_credentials = std::make_unique<Credentials>(panel_.options().password);
    return *p.own_credentials;
}

std::string DiscoveryPanels::description(std::size_t i, bool extended) const {
    const DiscoveredPanel& p = panels_[i];
    // The serial number is derived from the index: panel 0 is VP100000. Extra settings follow in
    // the order they were first set.
    std::string text = "MAC=" + p.mac + ",IP=" + p.ip + ",NetMask=" + p.netmask + ",GATEIPAddress=" + p.gateway +
                       ",SN=VP" + std::to_string(100000 + i) + ",Device=vantpanel";
    for (const auto& [key, value] : p.extra) text += "," + key + "=" + value;
    text += panel_.options().secured ? ",Secured=1" : ",Secured=0";
    if (extended) text += ",Extended=1";
    return text;
}

std::vector<DiscoveryAnswer> DiscoveryPanels::handle(uint16_t command, std::string_view payload) {
    // The serial path and the UDP thread both reach panels_, so every search and change runs under
    // this lock.
    std::lock_guard lock(mutex_);
    std::vector<DiscoveryAnswer> out;
    if (command == kSearch || command == kSearchEx) {
        const bool secured = panel_.options().secured;
        for (std::size_t i = 0; i < panels_.size(); ++i) {
            std::string text = description(i, command == kSearchEx);
            if (secured) {
                std::array<char, RAVIXUTIL_SEALED_REPLY_SIZE> reply{};
                const DiscoveredPanel& p = panels_[i];
                // Each panel's description is sealed with its own MAC, nonce and IP. A panel that
                // cannot be sealed is left out, and the others still answer.
                if (RavixUtil_SealDeviceInfo(text.c_str(), p.mac.c_str(), p.nonce.c_str(), 0, 0, 0,
                                             panel_.options().password_change ? 1 : 0, p.ip.c_str(), reply.data(),
                                             static_cast<int32_t>(reply.size())) <= 0) {
                    log_line("discovery: the security helper could not seal an answer (VANTSDK_SITE_KEY?)");
                    continue;
                }
                text = reply.data();
            }
            out.push_back({i, kAccepted, std::move(text), panels_[i].ip});
        }
        return out;
    }
    if (command == kChange) {
        // A payload starting with ",data=" is a sealed change; anything else is read as plain
        // key=value items.
        if (payload.rfind(",data=", 0) == 0) return change_secured(payload);
        return change(payload);
    }
    // Any other command gets no answer.
    return out;
}

std::vector<DiscoveryAnswer> DiscoveryPanels::change(std::string_view payload) {
    const auto mac = find_value(payload, "MAC");
    if (!mac) return {};
    // Only the first panel whose MAC matches, ignoring case, is considered. A request naming a
    // different source address gets no answer rather than a refusal.
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        DiscoveredPanel& p = panels_[i];
        if (!equals_ignore_case(*mac, p.mac)) continue;
        if (const auto source = find_value(payload, "SRCIPAddress"); source && *source != p.ip) return {};
        auto refuse = [&](int8_t code) {
            return std::vector<DiscoveryAnswer>{{i, kRefused, std::string(1, static_cast<char>(code)) + p.mac, p.ip}};
        };
        // A secured panel takes only sealed requests.
        if (panel_.options().secured) return refuse(kRefusedPassword);
        const auto given = find_value(payload, "ComPwd");
        const std::string& password = panel_.options().password;
        // The password is checked through the panel's credentials. A request without ComPwd passes
        // only when the configured password is empty.
        const bool ok = given ? credentials(i).check_password(*given) : password.empty();
        if (!ok) {
            log_line("discovery: %s refused a change: password", p.mac.c_str());
            return refuse(kRefusedPassword);
        }
        return {apply(i, payload)};
    }
    return {};
}

std::vector<DiscoveryAnswer> DiscoveryPanels::change_secured(std::string_view payload) {
    if (!panel_.options().secured) return {};
    const auto at = payload.rfind(",nonce=");
    // The layout is ",data=<data>,nonce=<nonce>": 6 and 7 are the lengths of the two markers. The
    // last ",nonce=" splits them.
    if (at == std::string_view::npos || at < 6) return {};
    const std::string data(payload.substr(6, at - 6));
    const std::string nonce(payload.substr(at + 7));
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        DiscoveredPanel& p = panels_[i];
        // The nonce, not the MAC, picks the panel, so a sealed request reaches only the panel
        // whose current nonce it carries.
        if (nonce != p.nonce) continue;
        auto refuse = [&](int8_t code) {
            return std::vector<DiscoveryAnswer>{{i, kRefused, std::string(1, static_cast<char>(code)) + p.mac, p.ip}};
        };
        // The buffer is zero-filled and 64 bytes larger than the input, so the opened text ends at
        // its first NUL.
        std::vector<char> plain(data.size() + 64, '\0');
        if (RavixUtil_AESDecrypt(nonce.c_str(), data.c_str(), plain.data(), static_cast<int32_t>(plain.size())) < 0)
            return refuse(kRefusedPassword);
        const std::string opened = plain.data();
        const auto sig_at = opened.rfind(",signature=");
        if (sig_at == std::string::npos) return refuse(kRefusedPassword);
        const std::string request = opened.substr(0, sig_at);
        // 11 is the length of ",signature="; the signature covers everything before it.
        const std::string signature = opened.substr(sig_at + 11);
        const auto mac = find_value(request, "MAC");
        if (!mac || !equals_ignore_case(*mac, p.mac)) return {};
        if (const auto source = find_value(request, "SRCIPAddress"); source && *source != p.ip) return {};
        Credentials& cred = credentials(i);
        if (RavixUtil_VerifySignature(nonce.c_str(), cred.key_text().c_str(), request.c_str(), signature.c_str()) !=
            RAVIXUTIL_OK) {
            log_line("discovery: %s refused a sealed change: signature", p.mac.c_str());
            return refuse(kRefusedPassword);
        }
        // In a sealed request ComPwd is the new key, not a password to check; the signature
        // against the current key already proved knowledge of it.
        if (const auto new_key = find_value(request, "ComPwd")) {
            // A password change: the new key, signed with the current one.
            if (!panel_.options().password_change || !cred.change(*new_key, true)) return refuse(kRefusedSetting);
            log_line("discovery: %s took a new password", p.mac.c_str());
            // After a new password or an applied change, the panel takes a fresh nonce. The next
            // sealed request must then carry the nonce from a new search.
            p.nonce = fresh_nonce();
            return {{i, kAccepted, std::string(), p.ip}};
        }
        return {apply(i, request)};
    }
    return {};
}

namespace {

// One setting of a network change into the panel's next settings; false
// when the panel cannot take its value. The request's own items (MAC,
// password, source, reboot) set nothing; an unknown setting is kept as given.
bool set_network_item(const DiscoveredPanel& p, const std::string& key, const std::string& value,
                      DiscoveredPanel& next) {
    // Items that belong to the request itself change nothing, but still count as accepted.
    if (key == "MAC" || key == "ComPwd" || key == "SRCIPAddress" || key == "Reboot") return true;
    if (key == "IP") {
        // The panel may keep its address or move to one this host holds; anything else cannot be
        // served.
        if (value != p.ip && !is_local_address(value)) return false;
        next.ip = value;
    } else if (key == "NetMask") {
        if (!is_netmask(value)) return false;
        next.netmask = value;
    } else if (key == "GATEIPAddress") {
        in_addr a{};
        if (::inet_pton(AF_INET, value.c_str(), &a) != 1) return false;
        next.gateway = value;
    } else {
        bool found = false;
        // Unknown keys overwrite an earlier value of the same key, or are appended, and then
        // appear in later search answers.
        for (auto& [k, v] : next.extra)
            if (k == key) v = value, found = true;
        if (!found) next.extra.emplace_back(key, value);
    }
    return true;
}

}  // namespace

DiscoveryAnswer DiscoveryPanels::apply(std::size_t i, std::string_view request) {
    DiscoveredPanel& p = panels_[i];
    const auto refuse = [&](int8_t code) {
        return DiscoveryAnswer{i, kRefused, std::string(1, static_cast<char>(code)) + p.mac, p.ip};
    };
    // Settings go into a copy first, so one refused item leaves the panel exactly as it was.
    DiscoveredPanel next;
    next.ip = p.ip;
    next.netmask = p.netmask;
    next.gateway = p.gateway;
    next.extra = p.extra;
    std::string_view it;
    for (ItemReader items(request, ','); items.next(it);) {
        const KeyValue kv = split_key_value(it);
        // Items without a key, such as empty ones between commas, are skipped.
        if (!kv.has_key) continue;
        const std::string key(kv.key);
        const std::string value(kv.value);
        if (!set_network_item(p, key, value, next)) return refuse(kRefusedSetting);
    }
    log_line("discovery: %s now at %s", p.mac.c_str(), next.ip.c_str());
    // The acceptance goes out from the address the host expects, the old one.
    DiscoveryAnswer accepted{i, kAccepted, std::string(), p.ip};
    p.ip = next.ip;
    p.netmask = next.netmask;
    p.gateway = next.gateway;
    p.extra = std::move(next.extra);
    if (panel_.options().secured) p.nonce = fresh_nonce();
    return accepted;
}

// One DiscoveryPanels per Panel, created on first use and kept for the life of the process. The
// UDP server and the serial path therefore see the same addresses and nonces.
DiscoveryPanels& discovery_panels(Panel& panel) {
    static std::mutex mutex;
    static std::map<Panel*, std::unique_ptr<DiscoveryPanels>> all;
    std::lock_guard lock(mutex);
    auto& slot = all[&panel];
    if (!slot) slot = std::make_unique<DiscoveryPanels>(panel);
    return *slot;
}

std::optional<std::pair<uint16_t, std::string>> serial_discovery(Panel& panel, uint16_t command,
                                                                 std::string_view payload) {
    auto answers = discovery_panels(panel).handle(command, payload);
    if (answers.empty()) return std::nullopt;
    // Serial carries one reply, so only the first answer is used; a search there reports panel 0
    // alone.
    return std::make_pair(answers.front().code, std::move(answers.front().payload));
}

// ---- the endpoint ------------------------------------------------------------

struct DiscoveryServer::Impl {
    using Clock = std::chrono::steady_clock;
    struct Pending {
        sockaddr_in to;
        // Filled from inet_pton, so it is already in the order the pktinfo field takes.
        uint32_t source;  // network order
        std::vector<uint8_t> frame;
    };

    explicit Impl(Panel& p) : panel(p), panels(discovery_panels(p)) {}

    Panel& panel;
    DiscoveryPanels& panels;
    int fd = -1;
    int stop_fd = -1;
    std::thread thread;
    std::multimap<Clock::time_point, Pending> pending;
    std::mt19937 random{std::random_device{}()};

    ~Impl() {
        if (fd >= 0) ::close(fd);
        if (stop_fd >= 0) ::close(stop_fd);
    }

    // Sends from the given source address with IP_PKTINFO.
    void send_from(const Pending& p) {
        // The socket is bound to every address. The pktinfo source lets each panel answer from its
        // own IP.
        iovec iov{const_cast<uint8_t*>(p.frame.data()), p.frame.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        msghdr msg{};
        msg.msg_name = const_cast<sockaddr_in*>(&p.to);
        msg.msg_namelen = sizeof p.to;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_spec_dst.s_addr = p.source;
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
        // A full send buffer is waited on in steps of 10 ms, for up to 100 tries. After that, or
        // on any other error, the answer is dropped.
        for (int tries = 0; tries < 100; ++tries) {
            if (::sendmsg(fd, &msg, MSG_DONTWAIT) >= 0) return;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                log_line("discovery: answer not sent: %s", std::strerror(errno));
                return;
            }
            pollfd pf{fd, POLLOUT, 0};
            ::poll(&pf, 1, 10);
        }
    }

    void receive() {
        // One byte more than the largest frame, together with MSG_TRUNC, lets n report a
        // datagram's real length, so oversized ones are seen and skipped.
        std::vector<uint8_t> datagram(wire::kMaxDatagramFrame + 1);
        for (;;) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fd, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_TRUNC,
                                         reinterpret_cast<sockaddr*>(&from), &len);
            // The socket is non-blocking, so the loop drains every waiting datagram and returns
            // when none is left.
            if (n < 0) return;
            if (static_cast<std::size_t>(n) > wire::kMaxDatagramFrame) continue;
            const auto frame = wire::decode_datagram(std::span<const uint8_t>(datagram.data(), static_cast<std::size_t>(n)));
            if (!frame) continue;
            const std::string_view payload(reinterpret_cast<const char*>(frame->payload.data()), frame->payload.size());
            std::vector<DiscoveryAnswer> answers;
            try {
                answers = panels.handle(frame->code, payload);
            } catch (const std::exception& e) {
                log_line("discovery: %s", e.what());
                continue;
            }
            const uint32_t jitter = panel.options().answer_jitter_ms;
            std::uniform_int_distribution<uint32_t> delay(0, jitter);
            const auto now = Clock::now();
            for (const auto& a : answers) {
                Pending p;
                p.to = from;
                in_addr source{};
                if (::inet_pton(AF_INET, a.source.c_str(), &source) != 1) continue;
                p.source = source.s_addr;
                const auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(a.payload.data()),
                                                            a.payload.size());
                if (!wire::encode_frame(p.frame, a.code, bytes, std::nullopt, frame->address)) continue;
                // Each answer gets its own delay, uniform between 0 and jitter ms; a jitter of 0
                // sends it on the next pass.
                const auto due = jitter ? now + std::chrono::milliseconds(delay(random)) : now;
                pending.emplace(due, std::move(p));
            }
        }
    }

    void loop() {
        for (;;) {
            int wait = -1;
            if (!pending.empty()) {
                // Waits until the earliest answer is due; rounding up keeps the wake from coming
                // early, and an overdue one gives 0. With nothing queued, the wait is -1, which is
                // unbounded.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(pending.begin()->first - Clock::now());
                wait = left.count() < 0 ? 0 : static_cast<int>(left.count());
            }
            pollfd p[2] = {{stop_fd, POLLIN, 0}, {fd, POLLIN, 0}};
            const int r = ::poll(p, 2, wait);
            if (r < 0 && errno != EINTR) return;
            // A stop signal ends the thread at once; queued answers are not sent.
            if (p[0].revents) return;
            if (p[1].revents & POLLIN) receive();
            const auto now = Clock::now();
            while (!pending.empty() && pending.begin()->first <= now) {
                send_from(pending.begin()->second);
                pending.erase(pending.begin());
            }
        }
    }
};

DiscoveryServer::DiscoveryServer(Panel& panel) : impl_(std::make_unique<Impl>(panel)) {}

DiscoveryServer::~DiscoveryServer() { stop(); }

EndpointInfo DiscoveryServer::open() {
    Impl& s = *impl_;
    const uint16_t port = s.panel.options().discovery_port.value_or(0);
    // Every panel address must belong to this host before the socket opens, because answers are
    // sent from those addresses.
    for (std::size_t i = 0; i < s.panels.size(); ++i)
        if (!is_local_address(s.panels.at(i).ip))
            throw std::runtime_error("--panel-ip: " + s.panels.at(i).ip + " is not an address of this host");
    s.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s.fd < 0) throw std::runtime_error(std::string("discovery socket: ") + std::strerror(errno));
    const int one = 1;
    // Four MiB, shifted left: 4 << 20 = 4194304 bytes.
    const int buffer = 4 << 20;  // a burst of searches from many workers
    ::setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(s.fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    ::setsockopt(s.fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 lets the system choose; getsockname then reads the port actually bound, for the
    // returned endpoint.
    if (::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("cannot listen for discovery on port " + std::to_string(port) + ": " +
                                 std::strerror(errno));
    socklen_t len = sizeof a;
    ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&a), &len);
    // The eventfd is what stop writes to and what the loop polls to learn it must end.
    s.stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s.stop_fd < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    return {"discovery", "0.0.0.0:" + std::to_string(ntohs(a.sin_port))};
}

void DiscoveryServer::start() {
    Impl& s = *impl_;
    // The thread holds the Impl by reference. The destructor's stop joins it before impl_ is freed
    // and its descriptors are closed.
    s.thread = std::thread([&s] { s.loop(); });
}

void DiscoveryServer::stop() {
    Impl& s = *impl_;
    // Returns when never started, or when already stopped, since a joined thread is no longer
    // joinable.
    if (!s.thread.joinable()) return;
    const uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(s.stop_fd, &one, sizeof one);
    s.thread.join();
}

}  // namespace vant::panel
