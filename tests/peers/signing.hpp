#pragma once
// Signs like the release server does: ed25519 over the exact bytes, hex text of the signature.

#include <string>
#include <string_view>

namespace tolvan::peers {

// With the test build's private key unless another 32-byte seed (hex) is given.
std::string sign_hex(std::string_view document, std::string_view seed_hex = {});

}  // namespace tolvan::peers
