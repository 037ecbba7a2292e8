#pragma once
// The game's 8 x 8 bitmap font, copied out of the client jar once so that the name tags read a
// plain file.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace tolvan::services {

namespace fs = std::filesystem;

// The jar entry that holds the glyph sheet (a PNG), named exactly so.
inline constexpr const char* font_sheet_entry = "assets/minecraft/textures/font/ascii.png";

// The most a sheet may take, in the jar and on disk. A 128 x 128 sheet is a few kilobytes; the
// cap keeps a hostile jar from inflating anything large.
inline constexpr std::size_t font_sheet_limit = 1u << 20;

// data folder / launcher / ascii.png
fs::path font_sheet_path();

// Copies the sheet's bytes out of the jar into `font_sheet_path`, replacing an earlier copy. Every
// failure leaves an earlier copy as it was.
std::expected<void, std::string> extract_font_sheet(const fs::path& jar);

}  // namespace tolvan::services
