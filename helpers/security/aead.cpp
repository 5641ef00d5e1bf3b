#include "aead.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace vant::security {
namespace {

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

constexpr std::size_t kMaxChunk = INT_MAX - kSealOverhead;

}  // namespace

std::optional<std::vector<std::uint8_t>> aead_seal(const SecretKey& key, std::span<const std::uint8_t> plain,
                                                   std::span<const std::uint8_t> associated)
{
    if (plain.size() > kMaxChunk || associated.size() > INT_MAX)
        return std::nullopt;
    std::vector<std::uint8_t> sealed(kSealOverhead + plain.size());
    std::uint8_t* iv = sealed.data();
    std::uint8_t* body = iv + kIvSize;
    std::uint8_t* tag = body + plain.size();
    if (RAND_bytes(iv, static_cast<int>(kIvSize)) != 1)
        return std::nullopt;

    CipherContext ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), iv) != 1)
        return std::nullopt;
    if (!associated.empty() &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &n, associated.data(), static_cast<int>(associated.size())) != 1)
        return std::nullopt;
    if (!plain.empty() &&
        EVP_EncryptUpdate(ctx.get(), body, &n, plain.data(), static_cast<int>(plain.size())) != 1)
        return std::nullopt;
    if (EVP_EncryptFinal_ex(ctx.get(), body + plain.size(), &n) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) != 1)
        return std::nullopt;
    return sealed;
}

std::optional<SecretBytes> aead_open(const SecretKey& key, std::span<const std::uint8_t> sealed,
                                     std::span<const std::uint8_t> associated)
{
    if (sealed.size() < kSealOverhead || sealed.size() > INT_MAX || associated.size() > INT_MAX)
        return std::nullopt;
    const std::size_t body_size = sealed.size() - kSealOverhead;
    const std::uint8_t* iv = sealed.data();
    const std::uint8_t* body = iv + kIvSize;
    const std::uint8_t* tag = body + body_size;

    SecretBytes plain(body_size);
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), iv) != 1)
        return std::nullopt;
    if (!associated.empty() &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &n, associated.data(), static_cast<int>(associated.size())) != 1)
        return std::nullopt;
    if (body_size > 0 &&
        EVP_DecryptUpdate(ctx.get(), plain.bytes().data(), &n, body, static_cast<int>(body_size)) != 1)
        return std::nullopt;
    // OpenSSL takes the expected tag through a non-const pointer; it only reads it.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                            const_cast<std::uint8_t*>(tag)) != 1)
        return std::nullopt;
    std::uint8_t final_block[16];
    if (EVP_DecryptFinal_ex(ctx.get(), final_block, &n) != 1)
        return std::nullopt;  // tag mismatch: the unverified bytes are wiped with `plain`
    return plain;
}

}  // namespace vant::security
