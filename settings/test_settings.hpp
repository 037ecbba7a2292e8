#pragma once
// The test build's build settings. They start at loopback addresses where nothing listens and the
// test release key; a test points the ones it needs at its peers with `set` before it calls a
// service. A test build of the program, started as a child process, reads the file named by
// TOLVAN_TEST_SETTINGS (lines "name=value") once: that is how a test hands it its peers' ports.
// The product build has none of this.

#include <string>
#include <string_view>

namespace tolvan::test_settings {

// `name` is the build setting's function name: "release_server", "texture_host", ...
void set(std::string_view name, std::string value);
std::string get(std::string_view name);
void reset();  // back to the defaults

// The ed25519 key pair of the test build: the public half is its release key.
inline constexpr std::string_view release_public_key_hex =
    "547919acc75b8a601b9b02b1614d345f692946fde0cca9d9df5e71f80868bb07";
inline constexpr std::string_view release_private_seed_hex =
    "031446cdc1f1be63f2db9694255b83912b25f91d2ce918ffc6a3c135aaad58b6";

// The test CA (trusted by the test build) and the loopback certificate it signed.
inline constexpr std::string_view ca_file = TOLVAN_TEST_CA_DIR "/ca.pem";
inline constexpr std::string_view server_cert_file = TOLVAN_TEST_CA_DIR "/server.pem";
inline constexpr std::string_view server_key_file = TOLVAN_TEST_CA_DIR "/server.key";

}  // namespace tolvan::test_settings
