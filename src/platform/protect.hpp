#pragma once
// The user's own data protection, so that a copied data folder carries no usable secret.
//
// Windows: the system's per-user data protection (CryptProtectData), its blob written after a tag.
// Linux: secrets sealed with AES-256-GCM under a random key that lives in a file only this user
// can read, outside the launcher's data folder: $XDG_DATA_HOME/tolvan-launcher/secret.key
// (XDG_DATA_HOME defaults to ~/.local/share), mode 0600 in a folder of mode 0700, made on first use.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvan::platform {

// The key file; empty where the system keeps the key itself.
std::filesystem::path secret_key_path();

// True for every text `protect_secret` makes, false for every clear token.
bool is_protected(std::string_view value);

// A text that can stand in a JSON string. Fails when the key can't be read or made.
std::expected<std::string, std::string> protect_secret(std::string_view clear);

// The clear secret back. Fails for a text that isn't protected, is damaged, or was protected
// under another key (the key file is gone or replaced, another user's blob). Never makes a key.
std::expected<std::string, std::string> unprotect_secret(std::string_view sealed);

}  // namespace tolvan::platform
