#pragma once
// Reading entries out of a ZIP archive (a game jar) over libzip.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tolvan::platform {

class ZipArchive {
public:
    struct OpenError {
        enum class Stage {
            file,     // the file itself cannot be opened: the system's error text
            archive,  // the file opened but is no archive the reader accepts: the reader's text
        };
        Stage stage;
        std::string message;
    };

    // Reads the central directory; the file stays open until the archive is released.
    static std::expected<ZipArchive, OpenError> open(const std::filesystem::path& path);

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ~ZipArchive();

    // The data of the entry with exactly this name (letter case counts), stored or deflated, of at
    // most `limit` bytes: a larger entry is refused by its declared size ("the entry is larger than
    // N bytes") before anything is inflated, and no entry gives more than it declares.
    // Failures carry the reader's own text; `found` tells whether the entry could be opened for
    // reading at all (it exists, is not encrypted, uses a method the reader knows) or failed while
    // it was read (a CRC-32 mismatch, more data than the entry declares, a damaged stream).
    struct ReadError {
        bool found;
        std::string message;
    };
    std::expected<std::string, ReadError> read(std::string_view name, std::size_t limit);

private:
    struct State;
    explicit ZipArchive(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tolvan::platform
