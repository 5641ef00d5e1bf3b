/*
 * Runs command-21 reconfiguration attempts over broadcast, each on a transport opened for that
 * attempt alone. Each traverse_ function loads the plug-in once, then for each local address opens
 * a link, runs one exchange and drops the link, stopping when an attempt returns 0. Requests for
 * panels the device cache lists are signed with a key derived from the password, then encrypted
 * with the cached nonce. The prepare_ functions build that text or a refusal code, and the secured
 * paths rebuild it inside every attempt. A retry flag shared with await_verdict decides whether
 * the next local address is tried.
 */
#include "discovery/traversal.h"

#include <functional>
#include <optional>
#include <vector>

#include "common/result_code.h"
#include "discovery/device_cache.h"
#include "discovery/exchange.h"
#include "discovery/limits.h"
#include "discovery/link.h"
#include "discovery/request_text.h"
#include "protocol/last_error.h"
#include "protocol/limits.h"
#include "vantsdk/ravixutils.h"

namespace vant::discovery {
namespace {

constexpr std::string_view kComPwdKey = "ComPwd=";

// The key is written into a zeroed area of kCommKeyAreaSize. A failed call or an empty key gives
// nullopt, and the last byte is forced to NUL so the string copy stops inside the area.
std::optional<std::string> comm_key(std::string_view password) {
    const std::string text(password);
    std::vector<char> key(protocol::kCommKeyAreaSize, '\0');
    if (RavixUtil_MakeCommKey(text.c_str(), key.data()) != RAVIXUTIL_OK || key[0] == '\0') return std::nullopt;
    key.back() = '\0';
    return std::string(key.data());
}

// request + ",signature=<signature>" sealed for the nonce: ",data=<cipher>,nonce=<nonce>".
std::optional<std::string> seal(const std::string& nonce, const std::string& key, std::string request) {
    // The signature follows the same pattern: a zeroed area, empty output treated as failure, and
    // the last byte forced to NUL.
    std::vector<char> signature(RAVIXUTIL_SIGNATURE_SIZE, '\0');
    if (RavixUtil_MakeSignature(nonce.c_str(), key.c_str(), request.c_str(), signature.data()) != RAVIXUTIL_OK ||
        signature[0] == '\0')
        return std::nullopt;
    signature.back() = '\0';
    request += ",signature=";
    request += signature.data();
    // The cipher area is sized from the plaintext: a 100-byte request gets (100+16)*3+1024 = 1372
    // bytes. The output is read back as NUL-terminated text.
    const std::size_t size = (request.size() + 16) * 3 + 1024;
    std::vector<char> cipher(size, '\0');
    if (RavixUtil_AESEncrypt(nonce.c_str(), request.c_str(), static_cast<int32_t>(request.size()), cipher.data(),
                             static_cast<int32_t>(size)) != RAVIXUTIL_OK ||
        cipher[0] == '\0')
        return std::nullopt;
    cipher.back() = '\0';
    // The result replaces the whole request: it starts with ',' and carries the MAC only inside
    // the cipher.
    return ",data=" + std::string(cipher.data()) + ",nonce=" + nonce;
}

// One attempt: the transport opened from local_address, the exchange run, the
// transport closed. The -203 of a transport that does not open is kept in the
// last-error code; the attempt's result is then the -203 itself.
int32_t attempt(const protocol::Session& plugin, const TraversalTarget& target, const std::string& local_address,
                const std::function<int32_t(protocol::Session&)>& exchange) {
    auto link = open_link(plugin, {0, kDiscoveryPackageSize}, target.destination, kDiscoveryPort,
                          local_address.c_str());
    if (!link) return rc::TRANSPORT_INIT;
    return exchange(*link);
}

}  // namespace

PreparedRequest prepare_secured_request(std::string_view request, const char* password) {
    PreparedRequest out;
    // An empty password counts as no password.
    const bool has_password = password && *password;
    // "ComPwd=" is searched anywhere in the request, not only at an item's start.
    const bool has_compwd = request.find(kComPwdKey) != std::string_view::npos;
    std::optional<CachedDevice> entry;
    // Only a request with "MAC=" can name a cached panel; otherwise entry stays empty and the
    // plain paths below apply.
    if (const auto mac = request_mac(request)) entry = cache_find(*mac);
    if (entry) {
        if (!has_password) {
            out.refusal = rc::PASSWORD_MISSING;
            return out;
        }
        // A cached panel is sealed only from the raw password, so a request that already carries
        // ComPwd is refused as DERIVED_KEY_REQUIRED.
        if (has_compwd) {
            out.refusal = rc::DERIVED_KEY_REQUIRED;
            return out;
        }
        const auto key = comm_key(password);
        // The request as the host wrote it, not the plain form, is signed and sealed.
        const auto sealed = key ? seal(entry->nonce, *key, std::string(request)) : std::nullopt;
        if (!sealed) {
            out.refusal = rc::DISCOVERY_SECURITY;
            return out;
        }
        out.text = *sealed;
        return out;
    }
    // For an uncached panel, a password without ComPwd produces the plain form. With ComPwd
    // present or no password, the request goes out unchanged.
    if (has_password && !has_compwd) {
        auto plain = plain_request(request, password);
        if (!plain) {
            out.refusal = rc::DERIVED_KEY_REQUIRED;  // no "MAC=" to split the request at
            return out;
        }
        out.text = std::move(*plain);
        return out;
    }
    out.text = std::string(request);
    return out;
}

PreparedRequest prepare_password_change(std::string_view mac, std::string_view current,
                                        std::string_view new_password) {
    PreparedRequest out;
    const auto entry = cache_find(mac);
    // Only a panel cached with password_change equal to 1 qualifies; an uncached MAC is refused
    // the same way.
    if (!entry || entry->password_change != 1) {
        out.refusal = rc::DERIVED_KEY_REQUIRED;
        return out;
    }
    const auto new_key = comm_key(new_password);
    const auto current_key = comm_key(current);
    std::optional<std::string> sealed;
    // The new password's key is the payload and the current password's key signs it; if either
    // fails to derive, the change is refused as DISCOVERY_SECURITY.
    if (new_key && current_key)
        sealed = seal(entry->nonce, *current_key, "MAC=" + std::string(mac) + ",ComPwd=" + *new_key);
    if (!sealed) {
        out.refusal = rc::DISCOVERY_SECURITY;
        return out;
    }
    out.text = std::move(*sealed);
    return out;
}

int32_t traverse_plain(const TraversalTarget& target, std::string_view request, const std::string& adapter_address) {
    auto plugin = load_plugin(target.library, true);
    if (!plugin) return protocol::last_error();
    // With no local addresses the loop never runs, and NO_ANSWER is returned.
    int32_t result = rc::NO_ANSWER;
    // The address list only sets the number of attempts; every attempt binds adapter_address.
    for (std::size_t i = 0; i < target.local_addresses.size(); ++i) {
        result = attempt(*plugin, target, adapter_address, [&](protocol::Session& link) {
            // The area's lines are discarded; only the exchange's result code is used.
            LineArea unused(kReceiveArea);
            return broadcast_exchange(link, target.command, request, unused,
                                      {target.idle_timeout_ms, kQuietReadsWorker});
        });
        // Any nonzero result, whether a refusal byte or -2, leads to another attempt while
        // addresses remain.
        if (result == 0) break;
    }
    return result;
}

int32_t traverse_secured(const TraversalTarget& target, std::string_view request, const char* password) {
    auto plugin = load_plugin(target.library, true);
    if (!plugin) return protocol::last_error();
    int32_t result = rc::NO_ANSWER;
    for (const auto& local : target.local_addresses) {
        // retry is reset to 1 for each address. await_verdict clears it once a datagram passes the
        // sender check, and a refusal before sending clears it here, so the loop stops.
        int32_t retry = 1;
        result = attempt(*plugin, target, local, [&](protocol::Session& link) {
            // The rules and the text are rebuilt in each attempt, so each attempt uses the cache
            // as it stands at that moment.
            VerdictRules rules = verdict_rules_for(request);
            const PreparedRequest prepared = prepare_secured_request(request, password);
            if (prepared.refusal != 0) {
                retry = 0;
                return prepared.refusal;
            }
            // A failed send leaves retry at 1, so the next local address is still tried.
            if (!send_request(link, target.command, prepared.text)) return rc::REFUSED;  // -1: not sent
            rules.retry_flag = &retry;
            // This stricter flag clearing is used on this path only; the password change leaves it
            // false.
            rules.clear_only_with_expected_sender = true;
            return await_verdict(link, rules, {target.idle_timeout_ms, kQuietReadsWorker});
        });
        // The loop stops on acceptance or once retry is no longer 1, and that attempt's result is
        // returned.
        if (result == 0 || retry != 1) break;
    }
    return result;
}

int32_t traverse_password_change(const TraversalTarget& target, std::string_view mac, std::string_view current,
                                 std::string_view new_password) {
    auto plugin = load_plugin(target.library, true);
    if (!plugin) return protocol::last_error();
    int32_t result = rc::NO_ANSWER;
    for (const auto& local : target.local_addresses) {
        int32_t retry = 1;
        result = attempt(*plugin, target, local, [&](protocol::Session& link) {
            const PreparedRequest prepared = prepare_password_change(mac, current, new_password);
            if (prepared.refusal != 0) {
                retry = 0;
                return prepared.refusal;
            }
            // These rules come from the cached entry rather than the request: the expected sender
            // is the cached ip, or empty (any sender) when the entry is no longer found.
            VerdictRules rules;
            rules.entry = cache_find(mac);
            rules.request_mac = std::string(mac);
            if (rules.entry) rules.expected_sender = rules.entry->ip;
            rules.retry_flag = &retry;
            if (!send_request(link, target.command, prepared.text)) return rc::REFUSED;  // -1: not sent
            return await_verdict(link, rules, {target.idle_timeout_ms, kQuietReadsWorker});
        });
        if (result == 0 || retry != 1) break;
    }
    return result;
}

}  // namespace vant::discovery
