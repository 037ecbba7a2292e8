#include "support/system_text.hpp"

#include "platform/fs.hpp"
#include "support/temp_dir.hpp"

namespace tolvan::test::system_text {

std::string missing_file() {
    TempDir dir;
    return platform::read_file(dir / "missing").error();
}

std::string folder_in_the_way() {
    TempDir dir;
    std::filesystem::create_directories(dir / "folder" / "inside");
    return platform::write_file(dir / "folder", "").error();
}

std::string file_in_the_way() {
    TempDir dir;
    write_all(dir / "file", "");
    return platform::create_folders(dir / "file" / "folder").error();
}

}  // namespace tolvan::test::system_text
