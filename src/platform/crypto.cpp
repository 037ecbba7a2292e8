#include "platform/crypto.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace tolvan::platform {

struct Digest::State {
    const EVP_MD* md;
    EVP_MD_CTX* ctx;
};

Digest::Digest(Kind kind)
    : state_(std::make_unique<State>(State{kind == Kind::sha1 ? EVP_sha1() : EVP_sha256(), EVP_MD_CTX_new()})) {
    EVP_DigestInit_ex2(state_->ctx, state_->md, nullptr);
}

Digest::~Digest() {
    if (state_) EVP_MD_CTX_free(state_->ctx);
}

Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&& other) noexcept {
    if (this != &other) {
        if (state_) EVP_MD_CTX_free(state_->ctx);
        state_ = std::move(other.state_);
    }
    return *this;
}

void Digest::update(std::span<const std::uint8_t> data) { EVP_DigestUpdate(state_->ctx, data.data(), data.size()); }

void Digest::update(std::string_view data) { EVP_DigestUpdate(state_->ctx, data.data(), data.size()); }

std::vector<std::uint8_t> Digest::finish() {
    std::vector<std::uint8_t> out(EVP_MD_get_size(state_->md));
    unsigned int len = 0;
    EVP_DigestFinal_ex(state_->ctx, out.data(), &len);
    out.resize(len);
    EVP_DigestInit_ex2(state_->ctx, state_->md, nullptr);
    return out;
}

std::vector<std::uint8_t> sha1(std::string_view data) {
    Digest d(Digest::Kind::sha1);
    d.update(data);
    return d.finish();
}

std::vector<std::uint8_t> sha256(std::string_view data) {
    Digest d(Digest::Kind::sha256);
    d.update(data);
    return d.finish();
}

bool ed25519_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> signature,
                    std::string_view message) {
    if (public_key.size() != 32 || signature.size() != 64) return false;
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), 32);
    if (!key) {
        ERR_clear_error();
        return false;
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, signature.data(), 64, reinterpret_cast<const unsigned char*>(message.data()),
                               message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    if (!ok) ERR_clear_error();
    return ok;
}

std::vector<std::uint8_t> random_bytes(std::size_t count) {
    std::vector<std::uint8_t> out(count);
    if (RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
        ERR_clear_error();
        return {};
    }
    return out;
}

}  // namespace tolvan::platform
