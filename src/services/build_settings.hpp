#pragma once
// Values fixed when the program is built. The product build takes them from CMake cache
// variables (settings/product.cpp); the tests link their own loopback values (settings/test.cpp).
// Nothing at run time changes them.

#include <string>

namespace tolvan::services::build_settings {

std::string release_server();         // https base address of the primary release server
std::string release_public_key();     // ed25519 public key, 64 hex digits
std::string extra_ca_file();          // PEM file trusted beside the system roots; empty for none

std::string msa_client_id();
std::string msa_oauth_base();
std::string msa_verification_page();
std::string xbl_auth_url();
std::string xbl_site_name();
std::string xbl_relying_party();
std::string xsts_url();
std::string game_relying_party();
std::string game_login_url();
std::string game_profile_url();
std::string xbox_website();

std::string profile_host();
std::string texture_host();
std::string metadata_host();
std::string asset_base();

std::string community_link();

}  // namespace tolvan::services::build_settings
