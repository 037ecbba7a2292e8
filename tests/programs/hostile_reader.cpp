// Reads what comes from outside the way the launcher does, for tests that run it under limits of
// time and memory (a reader that waits for ever or takes all memory then fails the test instead
// of the machine). One line of output per thing read.
//
//   hostile_reader data-folder PLAYER_ID   what a launcher window reads from the data folder when
//                                          it opens: the saved accounts (and through them the key
//                                          file), the cached server list and news, the player's
//                                          cached skin and the font sheet
//   hostile_reader json FILE               one JSON document: its number of members, or the error

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "render/nametag.hpp"
#include "services/accounts.hpp"
#include "services/news.hpp"
#include "services/release.hpp"
#include "services/skins.hpp"

namespace {

using namespace tolvan;

int read_data_folder(const std::string& player_id) {
    std::printf("accounts %zu\n", services::load_accounts().accounts.size());
    std::printf("servers %zu\n", services::release_servers().size());
    std::printf("news %zu\n", services::read_cached_news().size());
    std::printf("skin %s\n", services::load_cached_skin(player_id) ? "yes" : "no");
    std::printf("font %s\n", render::load_font_sheet() ? "yes" : "no");
    return 0;
}

int read_json(const char* file) {
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto value = platform::parse_json(text);
    if (value) std::printf("members %zu\n", value->size());
    else std::printf("error %s\n", value.error().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view what = argc == 3 ? argv[1] : "";
    if (what == "data-folder") return read_data_folder(argv[2]);
    if (what == "json") return read_json(argv[2]);
    std::fputs("usage: hostile_reader data-folder PLAYER_ID | json FILE\n", stderr);
    return 2;
}
