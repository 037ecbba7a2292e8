#pragma once
// How version texts compare, which game versions are installed, and whether the release's game
// is worth downloading.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/release.hpp"

namespace tolvan::services {

// True when `a` comes strictly after `b` in version order ("1.10" after "1.9"; "1.2" equals "1.2.0").
bool version_newer(std::string_view a, std::string_view b);
// True when `a` comes strictly before `b`.
bool version_less(std::string_view a, std::string_view b);

// The numbers of the "."-separated parts, trailing zeros still in: "1.2.0" gives [1, 2, 0]. A part
// without leading digits, or whose digits do not fit in 64 bits, reads as 0.
std::vector<std::uint64_t> parse_version_numbers(std::string_view text);
// The part's leading ASCII digits: "3-beta" gives "3", "beta" gives "".
std::string_view leading_digits(std::string_view part);

// True when `versions` / version / tolvan.exe is a regular file (links followed).
bool has_game_exe(std::string_view version);
// The next installed game version of a listing of the `versions` folder, in the listing's order;
// none at the end. Entries that cannot be read or whose names are not valid text are skipped.
std::optional<std::string> installed_game_versions_next(std::filesystem::directory_iterator& listing);

// The highest installed game version; of two equal ones, the one listed later. None when nothing is
// installed or the folder cannot be listed.
std::optional<std::string> newest_installed_game();

// The release's game entry when nothing is installed or it is newer than the newest installed game;
// otherwise none. Points into `release`.
const ReleaseEntry* game_update_offered(const ReleaseInfo& release);

}  // namespace tolvan::services
