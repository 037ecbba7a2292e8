#pragma once
// The process's view of its environment: variables, its own executable, clocks, processors.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvan::platform {

// The variable's raw bytes, not checked for valid text (where the system keeps the environment as
// UTF-16, its UTF-8 form); none when it is not set.
std::optional<std::string> env_var(const char* name);
// The variable's value taken as a path, in the system's own form and unchanged, so that a value
// that is not valid text still names the path it spells; none when it is not set.
std::optional<std::filesystem::path> env_path(const char* name);

// Called first thing in `main`, before anything opens a file. A standard input, output or error
// that the program was started without (`program >&-`, a service manager, a cron line) is opened
// on the null device, so that no file the program opens later can take its number and have the
// console's lines written into it. False when that can't be done (no null device).
bool open_missing_standard_streams();

std::expected<std::filesystem::path, std::string> executable_path();
// The arguments the process was started with, its program path first, byte for byte.
std::vector<std::string> command_line_args();
// What `main` was given, as text: the bytes of argv where arguments are bytes; where the system
// keeps them as UTF-16 they are read from there instead and given as UTF-8.
std::vector<std::string> program_arguments(int argc, char** argv);

// A console command's output goes to the console of the program that started this one, where the
// system does not give it one already; when there is none, nothing happens.
void attach_parent_console();

// A write to an output that nobody reads any more (a pipe whose reader has ended) fails like any
// other write instead of ending the process, so a console command still finishes its work.
void survive_closed_output();

// Unix seconds from the wall clock; a clock before 1970 counts as 0.
std::uint64_t unix_now();

unsigned processor_count();  // at least 1

}  // namespace tolvan::platform
