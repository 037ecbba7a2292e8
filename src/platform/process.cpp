#include "platform/process.hpp"

#include <fmt/format.h>

#include <optional>

#include "platform/native_process.hpp"

namespace tolvan::platform {
namespace {

constexpr std::string_view cut_by_nul = "holds a NUL character, which no program can be given";

// What of a start would not reach the child as it was given; none when all of it would.
std::optional<std::string> cut_part(const ProcessArg& program, const std::vector<ProcessArg>& args,
                                    const SpawnOptions& options) {
    if (!program.passes_whole()) return fmt::format("the program's path {}", cut_by_nul);
    for (std::size_t i = 0; i < args.size(); ++i)
        if (!args[i].passes_whole()) return fmt::format("argument {} {}", i + 1, cut_by_nul);
    if (options.working_dir && !ProcessArg(*options.working_dir).passes_whole())
        return fmt::format("the working folder's path {}", cut_by_nul);
    for (const auto& [name, value] : options.env) {
        // The first "=" of an entry ends its name.
        if (name.find_first_of(std::string_view("=\0", 2)) != std::string::npos)
            return std::string("an environment variable's name holds an \"=\" or a NUL character");
        if (!value.passes_whole()) return fmt::format("the value of the environment variable {} {}", name, cut_by_nul);
    }
    return std::nullopt;
}

}  // namespace

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        close_descriptor(out_fd_);
        close_descriptor(err_fd_);
        release_process(process_);
        pid_ = std::exchange(other.pid_, -1);
        out_fd_ = std::exchange(other.out_fd_, -1);
        err_fd_ = std::exchange(other.err_fd_, -1);
        process_ = std::exchange(other.process_, 0);
        exit_code_ = std::exchange(other.exit_code_, std::nullopt);
    }
    return *this;
}

Child::~Child() {
    close_descriptor(out_fd_);
    close_descriptor(err_fd_);
    release_process(process_);
}

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
    if (this != &other) {
        close_descriptor(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

PipeReader::~PipeReader() { close_descriptor(fd_); }

std::expected<Child, std::string> spawn(const ProcessArg& program, const std::vector<ProcessArg>& args,
                                        const SpawnOptions& options) {
    if (auto cut = cut_part(program, args, options)) return std::unexpected(std::move(*cut));
    return start_child(program, args, options);
}

}  // namespace tolvan::platform
