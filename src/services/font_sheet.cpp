#include "services/font_sheet.hpp"

#include <fmt/format.h>

#include "platform/fs.hpp"
#include "platform/zip.hpp"
#include "services/data_files.hpp"
#include "services/paths_log.hpp"

namespace tolvan::services {

fs::path font_sheet_path() { return data_dir() / data_names::launcher / data_names::font_sheet; }

std::expected<void, std::string> extract_font_sheet(const fs::path& jar) {
    auto archive = platform::ZipArchive::open(jar);
    if (!archive) {
        const auto& error = archive.error();
        if (error.stage == platform::ZipArchive::OpenError::Stage::file) return std::unexpected(error.message);
        return std::unexpected(fmt::format("the jar has no font sheet ({})", error.message));
    }
    auto bytes = archive->read(font_sheet_entry, font_sheet_limit);
    if (!bytes) {
        const auto& error = bytes.error();
        if (!error.found) return std::unexpected(fmt::format("the jar has no font sheet ({})", error.message));
        return std::unexpected(error.message);
    }
    const fs::path target = font_sheet_path();
    // The same bytes again change nothing, and a build that finds everything in place then
    // writes nothing.
    if (platform::file_holds(target, *bytes)) return {};
    if (auto made = platform::create_folders(target.parent_path()); !made) return made;
    // Through a temporary file held by this extraction alone, so that the name-tag loader never
    // reads half a sheet, two launchers extracting at once never mix their writes, and neither
    // an interrupted write nor a power cut leaves a broken sheet in place of a good one (only a
    // missing sheet is taken out again).
    return platform::replace_file_atomically(target, platform::with_extension(target, "part"), *bytes);
}

}  // namespace tolvan::services
