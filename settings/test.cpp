#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

#include "services/build_settings.hpp"
#include "test_settings.hpp"

namespace tolvan::test_settings {
namespace {

std::map<std::string, std::string, std::less<>> defaults() {
    // Port 9 (discard) on loopback: a request that a test forgot to point at a peer fails fast.
    const std::string nowhere = "https://127.0.0.1:9";
    return {
        {"release_server", nowhere},
        {"release_public_key", std::string(release_public_key_hex)},
        {"extra_ca_file", std::string(ca_file)},
        {"msa_client_id", "11111111-2222-3333-4444-555555555555"},
        {"msa_oauth_base", nowhere + "/consumers/oauth2/v2.0"},
        {"msa_verification_page", "https://www.microsoft.com/link"},
        {"xbl_auth_url", nowhere + "/user/authenticate"},
        {"xbl_site_name", "user.auth.xboxlive.com"},
        {"xbl_relying_party", "http://auth.xboxlive.com"},
        {"xsts_url", nowhere + "/xsts/authorize"},
        {"game_relying_party", "rp://api.minecraftservices.com/"},
        {"game_login_url", nowhere + "/authentication/login_with_xbox"},
        {"game_profile_url", nowhere + "/minecraft/profile"},
        {"xbox_website", "https://www.xbox.com"},
        {"profile_host", "127.0.0.1:9"},
        {"texture_host", "127.0.0.1:9"},
        {"metadata_host", "127.0.0.1:9"},
        {"asset_base", nowhere},
        {"community_link", "https://community.tolvan.invalid/invite"},
    };
}

struct Store {
    std::mutex mutex;
    std::map<std::string, std::string, std::less<>> values = defaults();

    Store() {
        if (const char* file = std::getenv("TOLVAN_TEST_SETTINGS")) {
            std::ifstream in(file);
            for (std::string line; std::getline(in, line);) {
                if (auto eq = line.find('='); eq != std::string::npos)
                    values[line.substr(0, eq)] = line.substr(eq + 1);
            }
        }
    }
};

Store& store() {
    static Store* s = new Store();  // never destroyed: job threads may read it while the process ends
    return *s;
}

}  // namespace

void set(std::string_view name, std::string value) {
    std::lock_guard lock(store().mutex);
    store().values[std::string(name)] = std::move(value);
}

std::string get(std::string_view name) {
    std::lock_guard lock(store().mutex);
    auto it = store().values.find(name);
    return it == store().values.end() ? std::string() : it->second;
}

void reset() {
    std::lock_guard lock(store().mutex);
    store().values = defaults();
}

}  // namespace tolvan::test_settings

namespace tolvan::services::build_settings {

using test_settings::get;

std::string release_server() { return get("release_server"); }
std::string release_public_key() { return get("release_public_key"); }
std::string extra_ca_file() { return get("extra_ca_file"); }
std::string msa_client_id() { return get("msa_client_id"); }
std::string msa_oauth_base() { return get("msa_oauth_base"); }
std::string msa_verification_page() { return get("msa_verification_page"); }
std::string xbl_auth_url() { return get("xbl_auth_url"); }
std::string xbl_site_name() { return get("xbl_site_name"); }
std::string xbl_relying_party() { return get("xbl_relying_party"); }
std::string xsts_url() { return get("xsts_url"); }
std::string game_relying_party() { return get("game_relying_party"); }
std::string game_login_url() { return get("game_login_url"); }
std::string game_profile_url() { return get("game_profile_url"); }
std::string xbox_website() { return get("xbox_website"); }
std::string profile_host() { return get("profile_host"); }
std::string texture_host() { return get("texture_host"); }
std::string metadata_host() { return get("metadata_host"); }
std::string asset_base() { return get("asset_base"); }
std::string community_link() { return get("community_link"); }

}  // namespace tolvan::services::build_settings
