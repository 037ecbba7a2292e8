#include "peers/signing.hpp"

#include <openssl/evp.h>
#include <stdexcept>

#include "platform/text.hpp"
#include "test_settings.hpp"

namespace tolvan::peers {

std::string sign_hex(std::string_view document, std::string_view seed_hex) {
    auto seed = platform::decode_hex(seed_hex.empty() ? test_settings::release_private_seed_hex : seed_hex);
    if (!seed || seed->size() != 32) throw std::runtime_error("bad seed");
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed->data(), 32);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char sig[64];
    std::size_t len = sizeof sig;
    const bool ok = key && ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                    EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(document.data()),
                                   document.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    if (!ok) throw std::runtime_error("signing failed");
    return platform::to_hex({sig, len});
}

}  // namespace tolvan::peers
