#include "support/temp_dir.hpp"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/os.hpp"

namespace tolvan::test {

TempDir::TempDir() {
    // A new name until one is free: creating the folder is what claims it.
    static std::mt19937_64 random{std::random_device{}()};
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("tolvan-test-" + std::to_string(random() % 1'000'000'000'000ULL));
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = std::move(candidate);
            return;
        }
    }
    throw std::runtime_error("no temporary folder could be made");
}

namespace {

// Each entry is listed once before anything is deleted: a file that another handle still holds
// open (the process-wide log) stays listed on Windows after its deletion, and a removal that
// lists the folder again until it is empty would never end. What cannot go stays.
void remove_tree(const std::filesystem::path& folder) {
    std::error_code ec;
    std::vector<std::filesystem::path> entries;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    for (const auto& entry : entries) {
        if (std::filesystem::is_directory(std::filesystem::symlink_status(entry, ec))) remove_tree(entry);
        else std::filesystem::remove(entry, ec);
    }
    std::filesystem::remove(folder, ec);
}

}  // namespace

TempDir::~TempDir() { remove_tree(path_); }

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (auto old = platform::env_var(name_.c_str())) {
        had_ = true;
        old_ = std::move(*old);
    }
    set_env(name_, value);
}

ScopedEnv::~ScopedEnv() { set_env(name_, had_ ? old_.c_str() : nullptr); }

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_all(const std::filesystem::path& path, const std::string& bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace tolvan::test
