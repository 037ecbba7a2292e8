#pragma once
// Paths and text meet only here: everything above the platform layer holds text as UTF-8, and a
// path is made from that text and turned back into it by these two functions, whatever the
// system's own form of a path is (bytes on Linux, UTF-16 on Windows). A path that leaves the
// program for the system goes in that form, through `system_text`; its UTF-8 text is for people.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvan::platform {

std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8 text; whatever is not valid text in the system's form is replaced by U+FFFD.
std::string path_to_utf8(const std::filesystem::path& path);
// The path as UTF-8 text when all of it is valid text in the system's form; none otherwise.
std::optional<std::string> path_to_utf8_exact(const std::filesystem::path& path);

// The system's own form of a text: what its calls take, and what a path is made of.
using SystemText = std::filesystem::path::string_type;
// The path as the system spells it, whether or not that is valid text (bytes that are not UTF-8,
// a lone UTF-16 surrogate): the one form in which a path reaches the system or another program.
SystemText system_text(const std::filesystem::path& path);
// UTF-8 text in the system's form; on Windows what is not valid UTF-8 becomes U+FFFD.
SystemText system_text(std::string_view utf8);

// The system's canonical form of an existing path: absolute, links resolved, in the spelling the
// file system keeps (on Windows the extended-length form, "\\?\C:\..."); none when the
// path does not lead to anything.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

}  // namespace tolvan::platform
