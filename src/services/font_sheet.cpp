#include "services/font_sheet.hpp"

#include <fmt/format.h>

#include "platform/fs.hpp"
#include "platform/zip.hpp"
#include "services/paths_log.hpp"

namespace tolvan::services {

fs::path font_sheet_path() { return data_dir() / "launcher" / "ascii.png"; }

std::expected<void, std::string> extract_font_sheet(const fs::path& jar) {
    auto archive = platform::ZipArchive::open(jar);
    if (!archive) {
        const auto& error = archive.error();
        if (error.stage == platform::ZipArchive::OpenError::Stage::file) return std::unexpected(error.message);
        return std::unexpected(fmt::format("the jar has no font sheet ({})", error.message));
    }
    auto bytes = archive->read(font_sheet_entry);
    if (!bytes) {
        const auto& error = bytes.error();
        if (!error.found) return std::unexpected(fmt::format("the jar has no font sheet ({})", error.message));
        return std::unexpected(error.message);
    }
    const fs::path target = font_sheet_path();
    if (auto made = platform::create_folders(target.parent_path()); !made) return made;
    // Through a temporary file, so that the name-tag loader on another thread never reads half a
    // sheet and an interrupted write never leaves a broken one in place of a good one. Not synced:
    // it is a copy, taken again by every build.
    const fs::path temp = platform::with_extension(target, "part");
    auto written = platform::write_file(temp, *bytes);
    if (written) written = platform::rename_over(temp, target);
    if (!written) (void)platform::remove_file(temp);
    return written;
}

}  // namespace tolvan::services
