// The fake peers for a program that a script starts by hand (the screenshot and journey scripts):
// a release server with signed news and a manifest of the current launcher and one game, the
// game vendor's servers with a client jar and a few assets, the player profile and texture
// service with a skin for the sample player, and the Microsoft sign-in chain, which signs anyone
// in (with PEER_PLAYER_NAME_BYTES set, as a player whose name is that many bytes long, to see what
// the window makes of such a profile). It writes the build settings that point the test build of
// the program at them to SETTINGS (read through TOLVAN_TEST_SETTINGS), and the same for the
// Windows program under wine to WINE_SETTINGS (the CA file named as wine shows it, on drive Z:),
// prints "ready", and serves until it is ended. With --game, the published game is that file (a
// fake game the program can start), otherwise a few bytes that are no program.
//
//   peer_host [--game FILE] SETTINGS [WINE_SETTINGS]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "peers/microsoft.hpp"
#include "peers/release_server.hpp"
#include "peers/textures.hpp"
#include "peers/vendor.hpp"
#include "setup/version.hpp"
#include "test_settings.hpp"

int main(int argc, char** argv) {
    using namespace tolvan;
    std::string game = "g";
    if (argc > 2 && std::strcmp(argv[1], "--game") == 0) {
        std::ifstream in(argv[2], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "peer_host: can't read %s\n", argv[2]);
            return 2;
        }
        game.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        argc -= 2;
        argv += 2;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: peer_host [--game FILE] SETTINGS [WINE_SETTINGS]\n");
        return 2;
    }

    peers::ReleaseServer release;
    release.publish_signed("news.json",
                           peers::news_json({{"2026-12-01", "Winter update", "Snow on every roof, and a quieter night."},
                                             {"2026-11-12", "Servers moved", "Lower latency for players in the north."}}));
    release.publish_manifest(release.publish_release(std::string(setup::launcher_version), "launcher/tolvan-launcher.exe", "l"),
                             release.publish_release("1.4.0", "game/tolvan.exe", game));

    peers::VendorPeer vendor;
    for (const char* name : {"minecraft/sounds/step.ogg", "minecraft/lang/en_gb.lang", "icons/icon_16x16.png"})
        vendor.add_object(name, std::string("asset ") + name);

    peers::TexturePeer textures;
    const std::string player = "069a79f444e94726a5befca90e38aaf5";
    textures.set_texture("skin", peers::png_bytes(peers::face_coloured_skin(64, 64)));
    textures.set_profile(player, peers::textures_record(textures.texture_url("skin")));

    peers::MicrosoftPeer microsoft;
    if (const char* bytes = std::getenv("PEER_PLAYER_NAME_BYTES")) {
        std::string name;
        while (name.size() < std::stoul(bytes)) name += "Wide_name_";
        name.resize(std::stoul(bytes));
        // The sample player, whose skin the texture service has.
        microsoft.always(peers::MicrosoftPeer::Endpoint::profile,
                         {200, "{\"id\":\"" + player + "\",\"name\":\"" + name + "\"}"});
    }

    const auto write = [&](const char* file, std::string ca) {
        std::ofstream out(file);
        out << "release_server=" << release.base_url() << "\n"
            << "profile_host=" << textures.profile_host() << "\n"
            << "texture_host=" << textures.texture_host() << "\n"
            << "extra_ca_file=" << ca << "\n";
        for (const char* key : {"metadata_host", "asset_base", "msa_oauth_base", "xbl_auth_url", "xsts_url",
                                "game_login_url", "game_profile_url"})
            out << key << "=" << test_settings::get(key) << "\n";
    };
    const std::string ca = test_settings::get("extra_ca_file");
    write(argv[1], ca);
    if (argc > 2) {
        std::string seen_by_wine = "Z:" + ca;
        for (char& c : seen_by_wine)
            if (c == '/') c = '\\';
        write(argv[2], seen_by_wine);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
