#include "platform/zip.hpp"

#include <fmt/format.h>
#include <unistd.h>
#include <zip.h>

#include "platform/fs.hpp"
#include "platform/native_file.hpp"

namespace tolvan::platform {
namespace {

std::string text_of_code(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

}  // namespace

struct ZipArchive::State {
    zip_t* archive = nullptr;
    ~State() {
        if (archive) zip_discard(archive);  // read-only: nothing to write back
    }
};

ZipArchive::ZipArchive(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

std::expected<ZipArchive, ZipArchive::OpenError> ZipArchive::open(const std::filesystem::path& path) {
    auto opened = open_for_reading(path);
    if (!opened) return std::unexpected(OpenError{OpenError::Stage::file, opened.error()});
    const int fd = *opened;
    int code = 0;
    zip_t* archive = zip_fdopen(fd, 0, &code);  // read-only; owns the descriptor from here on
    if (!archive) {
        ::close(fd);
        return std::unexpected(OpenError{OpenError::Stage::archive, text_of_code(code)});
    }
    auto state = std::make_unique<State>();
    state->archive = archive;
    return ZipArchive(std::move(state));
}

std::expected<std::string, ZipArchive::ReadError> ZipArchive::read(std::string_view name, std::size_t limit) {
    zip_t* archive = state_->archive;
    const std::string wanted(name);
    const zip_int64_t index = zip_name_locate(archive, wanted.c_str(), 0);
    if (index < 0) return std::unexpected(ReadError{false, zip_error_strerror(zip_get_error(archive))});
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0)
        return std::unexpected(ReadError{false, zip_error_strerror(zip_get_error(archive))});
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
    if (!file) return std::unexpected(ReadError{false, zip_error_strerror(zip_get_error(archive))});

    const zip_uint64_t declared = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
    // An entry never gives more than it declares (below), so the declared size is the cap.
    if (declared > limit)
        return std::unexpected(ReadError{true, fmt::format("the entry is larger than {} bytes", limit)});
    std::string data;
    data.reserve(static_cast<std::size_t>(declared));
    char buffer[65536];
    // libzip checks the CRC-32 and the size only when a read runs into the end of the entry, so
    // reading stops at a read of 0 bytes, never at the declared size.
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
        if (n < 0) return std::unexpected(ReadError{true, zip_error_strerror(zip_file_get_error(file.get()))});
        if (n == 0) break;
        if (data.size() + static_cast<zip_uint64_t>(n) > declared)  // never inflate past what it claims
            return std::unexpected(ReadError{true, text_of_code(ZIP_ER_INCONS)});
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

}  // namespace tolvan::platform
