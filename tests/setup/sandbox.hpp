#pragma once
// A user's world for running the launcher as a child process: a data folder, the Windows folders
// the installer reads from the environment, recording stand-ins for "powershell", "reg" and
// "cmd" first on PATH, and a build-settings file for the test build of the program.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "support/closed_output.hpp"
#include "support/temp_dir.hpp"

namespace tolvan::test {

namespace fs = std::filesystem;

struct StandinCall {
    std::string program;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;  // only TV_LNK, TV_TARGET and TV_DIR, when they were set
};

struct LauncherRun {
    std::string out;
    std::string err;
    int status = -1;
};

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class Sandbox {
public:
    Sandbox() {
        for (const char* name : {"home", "local", "roaming", "profile", "bin", "user", "gate"})
            fs::create_directories(dir_ / name);
        for (const char* name : {"powershell", "reg", "cmd"}) add_standin(name);
        write_all(settings_file(), "");
        env_ = {
            {"TOLVAN_HOME", (dir_ / "home").string()},
            {"LOCALAPPDATA", local().string()},
            {"APPDATA", roaming().string()},
            {"USERPROFILE", profile().string()},
            {"PATH", bin().string() + ":/usr/bin:/bin"},
            {"TOLVAN_TEST_SETTINGS", settings_file().string()},
            // The key that seals saved secrets lives under the user's home, never the real one.
            {"HOME", (dir_ / "user").string()},
            {"XDG_DATA_HOME", (dir_ / "user" / "data").string()},
            {"TV_STANDIN_LOG", (dir_ / "calls.log").string()},
            {"TV_STANDIN_REGISTRY", (dir_ / "registry.txt").string()},
            {"TV_STANDIN_DESKTOP", shell_desktop().string()},
            {"TV_STANDIN_FAIL", std::nullopt},
            {"TV_STANDIN_HOLD", std::nullopt},
            {"TV_STANDIN_GATE", (dir_ / "gate").string()},
            {"TV_STANDIN_PICK", std::nullopt},
            {"TV_LNK", std::nullopt},
            {"TV_TARGET", std::nullopt},
            {"TV_DIR", std::nullopt},
            {"TOLVAN_RELEASE_URL", std::nullopt},
        };
    }

    const fs::path& root() const { return dir_.path(); }
    fs::path home() const { return dir_ / "home"; }
    fs::path local() const { return dir_ / "local"; }
    fs::path roaming() const { return dir_ / "roaming"; }
    fs::path profile() const { return dir_ / "profile"; }
    fs::path bin() const { return dir_ / "bin"; }
    fs::path settings_file() const { return dir_ / "settings.txt"; }
    // The folder the desktop query of the PowerShell stand-in answers with.
    fs::path shell_desktop() const { return dir_ / "shell-desktop"; }
    fs::path start_menu() const { return roaming() / "Microsoft" / "Windows" / "Start Menu" / "Programs"; }
    fs::path default_install() const { return local() / "Programs" / "Tolvan"; }

    void remove_standin(const std::string& name) { fs::remove(bin() / name); }
    void set_env(const std::string& name, std::optional<std::string> value) { env_[name] = std::move(value); }
    void setting(const std::string& name, const std::string& value) {
        write_all(settings_file(), read_all(settings_file()) + name + "=" + value + "\n");
    }

    // Runs the program as a user would from a console in the sandbox's folder, and waits for it
    // to end.
    LauncherRun run(const std::vector<std::string>& args, const fs::path& program = TOLVAN_TEST_LAUNCHER) const {
        auto child = start(args, program);
        if (!child) {
            ADD_FAILURE() << "couldn't start " << program << ": " << child.error();
            return {};
        }
        auto captured = platform::capture_output(*child);
        return {std::move(captured.out), std::move(captured.err), child->wait()};
    }

    // Starts it so, with its output on pipes, and leaves it running.
    std::expected<platform::Child, std::string> start(const std::vector<std::string>& args,
                                                      const fs::path& program = TOLVAN_TEST_LAUNCHER) const {
        platform::SpawnOptions options;
        options.working_dir = root();
        std::vector<std::unique_ptr<ScopedEnv>> unset;
        for (const auto& [name, value] : env_) {
            if (value) options.env.emplace_back(name, *value);
            else unset.push_back(std::make_unique<ScopedEnv>(name, nullptr));
        }
        options.pipe_output = true;
        options.null_input = true;
        return platform::spawn(program, {args.begin(), args.end()}, options);
    }

    // Like `run`, with standard output a pipe whose reader has already gone, as in
    // `tolvan-launcher --install | head -0`: every write to it fails. Standard error is kept.
    LauncherRun run_with_output_closed(const std::vector<std::string>& args,
                                       const fs::path& program = TOLVAN_TEST_LAUNCHER) const {
        const fs::path err_file = root() / "closed-output-stderr.txt";
        std::expected<int, std::string> status;
        {
            const auto applied = apply();
            status = run_into_closed_pipe(program, args, root(), err_file);
        }
        if (!status) {
            ADD_FAILURE() << "couldn't start " << program << ": " << status.error();
            return {};
        }
        return {"", read_all(err_file), *status};
    }

    // The same world for calls made in this process, for the life of the returned value.
    std::vector<std::unique_ptr<ScopedEnv>> apply() const {
        std::vector<std::unique_ptr<ScopedEnv>> applied;
        for (const auto& [name, value] : env_)
            applied.push_back(std::make_unique<ScopedEnv>(name, value ? value->c_str() : nullptr));
        return applied;
    }

    std::vector<StandinCall> calls(const std::string& program = "") const {
        std::vector<StandinCall> calls;
        for (const std::string& line : lines_of(read_all(dir_ / "calls.log"))) {
            if (line.starts_with("call ")) calls.push_back({line.substr(5), {}, {}});
            else if (calls.empty()) continue;
            else if (line.starts_with("arg ")) calls.back().args.push_back(line.substr(4));
            else if (line.starts_with("env ")) {
                const std::string pair = line.substr(4);
                calls.back().env[pair.substr(0, pair.find('='))] = pair.substr(pair.find('=') + 1);
            }
        }
        std::erase_if(calls, [&](const StandinCall& c) { return !program.empty() && c.program != program; });
        return calls;
    }

    // The values under the launcher's Apps & features key in the stand-in registry: name -> data.
    std::map<std::string, std::string> registry() const {
        const std::string key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tolvan";
        std::map<std::string, std::string> values;
        for (const std::string& line : lines_of(read_all(dir_ / "registry.txt"))) {
            std::vector<std::string> fields;
            std::istringstream in(line);
            for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
            if (fields.size() == 4 && fields[0] == key) values[fields[1]] = fields[3];
        }
        return values;
    }

    // A stand-in's call held by TV_STANDIN_HOLD ("powershell:3"): its process id once it is
    // held (waiting at most 30 s), and its release.
    std::optional<int> held_call(const std::string& call) const {
        const fs::path at = dir_ / "gate" / ("at-" + replaced_colon(call));
        for (int i = 0; i < 600 && !fs::exists(at); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!fs::exists(at)) return std::nullopt;
        return std::stoi(read_all(at));
    }
    void release_call(const std::string& call) const { write_all(dir_ / "gate" / ("go-" + replaced_colon(call)), ""); }

    // The delayed folder removal outlives the launcher, and waits until the launcher's file can go.
    bool wait_for_delayed_removal() const {
        for (int i = 0; i < 200; ++i) {
            if (read_all(dir_ / "calls.log").find("done cmd\n") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

private:
    static std::string replaced_colon(std::string call) {
        std::replace(call.begin(), call.end(), ':', '-');
        return call;
    }

    void add_standin(const std::string& name) {
        fs::create_symlink(fs::path(TOLVAN_SOURCE_DIR) / "tests" / "standins" / name, bin() / name);
    }

    TempDir dir_;
    std::map<std::string, std::optional<std::string>> env_;
};

}  // namespace tolvan::test
