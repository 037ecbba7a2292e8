#include "services/build_settings.hpp"

namespace tolvan::services::build_settings {

std::string release_server() { return TOLVAN_RELEASE_SERVER; }
std::string release_public_key() { return TOLVAN_RELEASE_PUBLIC_KEY; }
std::string extra_ca_file() { return TOLVAN_EXTRA_CA_FILE; }
std::string msa_client_id() { return TOLVAN_MSA_CLIENT_ID; }
std::string msa_oauth_base() { return TOLVAN_MSA_OAUTH_BASE; }
std::string msa_verification_page() { return TOLVAN_MSA_VERIFICATION_PAGE; }
std::string xbl_auth_url() { return TOLVAN_XBL_AUTH_URL; }
std::string xbl_site_name() { return TOLVAN_XBL_SITE_NAME; }
std::string xbl_relying_party() { return TOLVAN_XBL_RELYING_PARTY; }
std::string xsts_url() { return TOLVAN_XSTS_URL; }
std::string game_relying_party() { return TOLVAN_GAME_RELYING_PARTY; }
std::string game_login_url() { return TOLVAN_GAME_LOGIN_URL; }
std::string game_profile_url() { return TOLVAN_GAME_PROFILE_URL; }
std::string xbox_website() { return TOLVAN_XBOX_WEBSITE; }
std::string profile_host() { return TOLVAN_PROFILE_HOST; }
std::string texture_host() { return TOLVAN_TEXTURE_HOST; }
std::string metadata_host() { return TOLVAN_METADATA_HOST; }
std::string asset_base() { return TOLVAN_ASSET_BASE; }
std::string community_link() { return TOLVAN_COMMUNITY_LINK; }

}  // namespace tolvan::services::build_settings
