#pragma once
// Digests over streamed data and ed25519 verification, over OpenSSL.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace tolvan::platform {

class Digest {
public:
    enum class Kind { sha1, sha256 };
    explicit Digest(Kind kind);
    ~Digest();
    Digest(Digest&&) noexcept;
    Digest& operator=(Digest&&) noexcept;

    void update(std::span<const std::uint8_t> data);
    void update(std::string_view data);
    std::vector<std::uint8_t> finish();  // the digest; the object starts over afterwards

private:
    struct State;
    std::unique_ptr<State> state_;
};

std::vector<std::uint8_t> sha1(std::string_view data);
std::vector<std::uint8_t> sha256(std::string_view data);

// RFC 8032 ed25519 over the message's exact bytes. False for keys or signatures of the wrong size.
bool ed25519_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> signature,
                    std::string_view message);

// Random bytes from the system's generator; empty when it fails.
std::vector<std::uint8_t> random_bytes(std::size_t count);

}  // namespace tolvan::platform
