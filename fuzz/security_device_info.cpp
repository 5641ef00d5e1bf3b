// Arbitrary discovery replies and request texts through the security helper's
// openers: they refuse what they cannot open and never write past the sizes
// their contract gives. Inputs starting with 'S' are first sealed, then one
// byte of the sealed text is changed, so the fuzzer reaches the cipher too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vantsdk/ravixutils.h"

namespace {

struct SiteKey {
    SiteKey() { setenv("VANTSDK_SITE_KEY", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 1); }
};
const SiteKey site_key;

// Exactly sized outputs, so that any write past them is caught by the sanitizer.
void open_reply(const std::string& reply) {
    std::vector<char> info(RAVIXUTIL_INFO_SIZE, 0), mac(RAVIXUTIL_MAC_SIZE, 0), nonce(RAVIXUTIL_NONCE_SIZE, 0),
        ip(RAVIXUTIL_IP_SIZE, 0);
    int32_t a = 0, b = 0, c = 0, flag = 0;
    int32_t r = RavixUtil_DecryptDeviceInfo(reply.c_str(), info.data(), mac.data(), nonce.data(), &a, &b, &c, &flag,
                                            ip.data());
    if (r == 0 && (info[0] != 0 || mac[0] != 0 || nonce[0] != 0 || ip[0] != 0)) std::abort();  // refused: empty
    if (info.back() != 0 || mac.back() != 0 || nonce.back() != 0 || ip.back() != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // a C text ends at its first NUL
    if (!text.empty() && text[0] == 'S' && text.size() > 2) {
        std::vector<char> sealed(RAVIXUTIL_SEALED_REPLY_SIZE, 0);
        std::string info = text.substr(2, 200);
        for (auto& ch : info)
            if (ch == '\r' || ch == '\n') ch = ' ';
        if (RavixUtil_SealDeviceInfo(info.c_str(), "AA:BB:CC:DD:EE:FF", "nonce-0123456789", 1, 2, 3, 1, "192.0.2.7",
                                     sealed.data(), static_cast<int32_t>(sealed.size())) > 0) {
            std::string reply = sealed.data();
            size_t at = static_cast<unsigned char>(text[1]) % reply.size();
            open_reply(reply);
            reply[at] = static_cast<char>(reply[at] ^ 0x01);
            open_reply(reply);
        }
        return 0;
    }
    open_reply(text);
    std::vector<char> plain(256, 0);
    RavixUtil_AESDecrypt("nonce-0123456789", text.c_str(), plain.data(), static_cast<int32_t>(plain.size()));
    return 0;
}
