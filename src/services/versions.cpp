#include "services/versions.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "platform/path_text.hpp"
#include "platform/text.hpp"
#include "services/paths_log.hpp"

namespace tolvan::services {
namespace {

// The numbers of a version with every trailing zero removed, so that 1.2 and 1.2.0 read alike.
std::vector<std::uint64_t> version_key(std::string_view text) {
    auto numbers = parse_version_numbers(text);
    while (!numbers.empty() && numbers.back() == 0) numbers.pop_back();
    return numbers;
}

}  // namespace

std::string_view leading_digits(std::string_view part) {
    const auto end = std::find_if(part.begin(), part.end(), [](char c) { return c < '0' || c > '9'; });
    return part.substr(0, static_cast<std::size_t>(end - part.begin()));
}

std::vector<std::uint64_t> parse_version_numbers(std::string_view text) {
    std::vector<std::uint64_t> numbers;
    for (;;) {
        const std::size_t dot = text.find('.');
        const std::string_view digits = leading_digits(text.substr(0, dot));
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        numbers.push_back(error == std::errc() && end == digits.data() + digits.size() ? value : 0);
        if (dot == std::string_view::npos) return numbers;
        text.remove_prefix(dot + 1);
    }
}

bool version_less(std::string_view a, std::string_view b) { return version_key(a) < version_key(b); }

bool version_newer(std::string_view a, std::string_view b) { return version_less(b, a); }

bool has_game_exe(std::string_view version) {
    std::error_code ec;
    return fs::is_regular_file(game_exe_path(version), ec);
}

std::optional<std::string> installed_game_versions_next(fs::directory_iterator& listing) {
    std::error_code ec;
    for (; listing != fs::directory_iterator(); listing.increment(ec)) {
        if (ec) return std::nullopt;
        std::optional<std::string> name = platform::path_to_utf8_exact(listing->path().filename());
        if (!name || !has_game_exe(*name)) continue;
        listing.increment(ec);
        if (ec) listing = fs::directory_iterator();
        return name;
    }
    return std::nullopt;
}

std::optional<std::string> newest_installed_game() {
    std::error_code ec;
    fs::directory_iterator listing(data_dir() / "versions", ec);
    if (ec) return std::nullopt;
    std::vector<std::string> installed;
    while (auto version = installed_game_versions_next(listing)) installed.push_back(std::move(*version));
    if (installed.empty()) return std::nullopt;
    std::stable_sort(installed.begin(), installed.end(),
                     [](const std::string& a, const std::string& b) { return version_less(a, b); });
    return installed.back();
}

const ReleaseEntry* game_update_offered(const ReleaseInfo& release) {
    if (!release.game) return nullptr;
    const auto installed = newest_installed_game();
    if (!installed || version_newer(release.game->version, *installed)) return &*release.game;
    return nullptr;
}

}  // namespace tolvan::services
