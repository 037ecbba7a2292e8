#include "services/data_files.hpp"

#include <algorithm>
#include <cctype>

#include "platform/path_text.hpp"
#include "services/game_files.hpp"

namespace tolvan::services {
namespace {

std::string joined(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

// The file and the temporary and lock files named after it: "accounts.json" gives "accounts.*".
std::string with_its_kin(std::string_view name) {
    return std::string(name.substr(0, name.rfind('.'))) + ".*";
}

std::string beginning(std::string_view name) { return std::string(name) + "*"; }

bool name_matches(std::string_view pattern, std::string_view name) {
    if (pattern == "*") return !name.empty();
    if (pattern == "##")
        return name.size() == 2 &&
               std::ranges::all_of(name, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    if (pattern.ends_with('*')) return name.starts_with(pattern.substr(0, pattern.size() - 1));
    return name == pattern;
}

std::vector<std::vector<std::string>> split_patterns() {
    std::vector<std::vector<std::string>> patterns;
    for (const std::string& line : launcher_data_files()) {
        std::vector<std::string>& parts = patterns.emplace_back();
        for (std::size_t start = 0;;) {
            const std::size_t end = line.find('/', start);
            parts.push_back(line.substr(start, end == std::string::npos ? end : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return patterns;
}

// How `relative` meets one pattern: true when its names match the pattern's first ones, and
// `whole` tells whether they were all of them.
bool matches(const std::filesystem::path& relative, bool whole) {
    static const std::vector<std::vector<std::string>> patterns = split_patterns();
    std::vector<std::string> names;
    for (const std::filesystem::path& part : relative) names.push_back(platform::path_to_utf8(part));
    if (names.empty()) return false;
    return std::ranges::any_of(patterns, [&](const std::vector<std::string>& pattern) {
        if (whole ? names.size() != pattern.size() : names.size() >= pattern.size()) return false;
        for (std::size_t i = 0; i < names.size(); ++i)
            if (!name_matches(pattern[i], names[i])) return false;
        return true;
    });
}

}  // namespace

std::vector<std::string> launcher_data_files() {
    using namespace data_names;
    const std::string client_jar = std::string(game_version) + std::string(client_jar_extension);
    return {
        joined({logs, log_file}),
        joined({logs, previous_log_file}),
        joined({launcher, with_its_kin(accounts)}),
        joined({launcher, with_its_kin(older_account)}),
        joined({launcher, beginning(servers)}),
        joined({launcher, beginning(news)}),
        joined({launcher, with_its_kin(font_sheet)}),
        joined({launcher, updates, beginning(launcher_update)}),
        joined({launcher, skins, "*", with_its_kin(skin)}),
        joined({launcher, skins, "*", with_its_kin(cape)}),
        joined({launcher, skins, "*", with_its_kin(model)}),
        joined({versions, "*", with_its_kin(game_exe)}),
        joined({versions, game_version, with_its_kin(client_jar)}),
        joined({assets, asset_indexes, "*"}),
        joined({assets, asset_objects, "##", "*"}),
        joined({assets, beginning(built_marker)}),
    };
}

bool is_launcher_data_file(const std::filesystem::path& relative) { return matches(relative, true); }

bool leads_to_launcher_data(const std::filesystem::path& relative) { return matches(relative, false); }

}  // namespace tolvan::services
