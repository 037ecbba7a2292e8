// The Windows program's console commands, run under wine from this (Linux) test program against
// the same fake peers as the Linux tests, native on loopback. script/test-windows runs them and
// names the Windows build's files in the environment; without it they are skipped:
//   TOLVAN_WINE_LAUNCHER     the Windows tolvan-launcher.exe with the test build settings
//   TOLVAN_WINE_POWERSHELL   the PowerShell stand-in (a Windows program; wine has no PowerShell)
// wine's own reg and cmd do the registry and the delayed removal, in wine's prefix (WINEPREFIX).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "peers/release_server.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"
#include "setup/sandbox.hpp"
#include "support/temp_dir.hpp"

using namespace tolvan;
using test::lines_of;
using test::read_all;
namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

const std::string uninstall_key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tolvan";

// A Linux path as the Windows program sees it: wine's drive Z: is the Unix root.
std::string windows_path(const fs::path& path) {
    std::string text = "Z:" + path.string();
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
}

class WineConsole : public ::testing::Test {
protected:
    void SetUp() override {
        auto exe = platform::env_var("TOLVAN_WINE_LAUNCHER");
        auto powershell = platform::env_var("TOLVAN_WINE_POWERSHELL");
        if (!exe || !powershell) GTEST_SKIP() << "run by script/test-windows, which builds the Windows program";
        launcher = *exe;
        fs::create_directories(dir / "bin");
        fs::create_directories(dir / "roaming");
        fs::create_directories(dir / "local");
        fs::copy_file(*powershell, dir / "bin" / "powershell.exe");
        test::write_all(dir / "settings.txt", "release_server=" + server.base_url() + "\n");
        env = {
            {"TOLVAN_HOME", windows_path(dir / "home")},
            {"APPDATA", windows_path(dir / "roaming")},
            {"LOCALAPPDATA", windows_path(dir / "local")},
            {"USERPROFILE", windows_path(dir / "profile")},
            {"TOLVAN_TEST_SETTINGS", windows_path(dir / "settings.txt")},
            {"TV_STANDIN_LOG", windows_path(dir / "calls.log")},
            {"TV_STANDIN_DESKTOP", windows_path(dir / "desktop")},
            // wine's own programs come after the stand-in, as the system's come on a real PATH.
            {"WINEPATH", windows_path(dir / "bin")},
            {"WINEDEBUG", "-all"},
        };
    }

    void TearDown() override {
        if (!launcher.empty()) (void)wine({"reg", "delete", uninstall_key, "/f"});
    }

    test::LauncherRun wine(const Lines& args) {
        platform::SpawnOptions options;
        options.env = {env.begin(), env.end()};
        options.working_dir = dir.path();
        options.pipe_output = true;
        options.null_input = true;
        auto child = platform::spawn("wine", {args.begin(), args.end()}, options);
        if (!child) {
            ADD_FAILURE() << "couldn't start wine: " << child.error();
            return {};
        }
        auto captured = platform::capture_output(*child);
        return {std::move(captured.out), std::move(captured.err), child->wait()};
    }

    // A console run as a user would make it: nothing on standard error, status 0.
    Lines run(Lines args, const std::string& program = "") {
        args.insert(args.begin(), program.empty() ? launcher : program);
        const auto ran = wine(args);
        EXPECT_EQ(ran.err, "");
        EXPECT_EQ(ran.status, 0);
        return lines_of(ran.out);
    }

    // name -> {type, data} under the launcher's Apps & features key. Exported by reg.exe, whose
    // file is UTF-16 (what it prints is in the console's code page, which cannot spell every name).
    std::map<std::string, std::pair<std::string, std::string>> registry() {
        std::map<std::string, std::pair<std::string, std::string>> values;
        const fs::path file = dir / "export.reg";
        fs::remove(file);
        if (wine({"reg", "export", uninstall_key, windows_path(file), "/y"}).status != 0) return values;
        for (std::string line : lines_of(utf16le_to_utf8(read_all(file)))) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.starts_with("\"")) continue;
            const std::size_t name_end = line.find("\"=");
            const std::string name = line.substr(1, name_end - 1);
            const std::string value = line.substr(name_end + 2);
            if (value.starts_with("dword:")) {
                char hex[16];
                std::snprintf(hex, sizeof hex, "0x%lx", std::stoul(value.substr(6), nullptr, 16));
                values[name] = {"REG_DWORD", hex};
            } else {
                std::string text;  // between the quotes, with \\ and \" undone
                for (std::size_t i = 1; i + 1 < value.size(); ++i) text += value[i] == '\\' ? value[++i] : value[i];
                values[name] = {"REG_SZ", text};
            }
        }
        return values;
    }

    static std::string utf16le_to_utf8(const std::string& bytes) {
        std::string out;
        std::size_t i = bytes.size() >= 2 && bytes[0] == '\xff' && bytes[1] == '\xfe' ? 2 : 0;
        auto unit = [&](std::size_t at) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
        };
        for (; i + 1 < bytes.size(); i += 2) {
            std::uint32_t c = unit(i);
            if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
                c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
                i += 2;
            }
            if (c < 0x80) out += static_cast<char>(c);
            else if (c < 0x800) out += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
            else if (c < 0x10000)
                out += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
                        static_cast<char>(0x80 | (c & 0x3F))};
            else
                out += {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
                        static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
        }
        return out;
    }

    // What a console window would show of the lines `wine ARGS...` writes to it: wine's console
    // draws on a terminal with escape sequences, a space as "move one column right".
    std::string console_text(const Lines& args) {
        const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
        if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) {
            ADD_FAILURE() << "no terminal: " << std::strerror(errno);
            return {};
        }
        const int side = open(ptsname(terminal), O_RDWR | O_NOCTTY);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_adddup2(&actions, side, fd);
        std::vector<std::string> words{"wine"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int spawned = posix_spawnp(&pid, "wine", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(side);
        if (spawned != 0) {
            close(terminal);
            ADD_FAILURE() << "couldn't start wine: " << std::strerror(spawned);
            return {};
        }
        // Read until the last program holding the terminal has closed it.
        std::string drawn;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready{terminal, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(terminal, buffer, sizeof buffer);
            if (n <= 0) break;
            drawn.append(buffer, static_cast<std::size_t>(n));
        }
        close(terminal);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wine ended with " << status;

        std::string shown;
        for (std::size_t i = 0; i < drawn.size(); ++i) {
            if (drawn[i] == '\r') continue;
            if (drawn[i] != '\033' || i + 1 >= drawn.size() || drawn[i + 1] != '[') {
                shown += drawn[i];
                continue;
            }
            std::size_t end = i + 2;
            while (end < drawn.size() && (drawn[end] < 0x40 || drawn[end] > 0x7e)) ++end;
            if (end < drawn.size() && drawn[end] == 'C') {
                const int columns = std::atoi(drawn.substr(i + 2, end - i - 2).c_str());
                shown.append(static_cast<std::size_t>(columns > 0 ? columns : 1), ' ');
            }
            i = end;
        }
        return shown;
    }

    test::TempDir dir;
    peers::ReleaseServer server;
    std::string launcher;
    std::vector<std::pair<std::string, std::string>> env;
};

}  // namespace

TEST_F(WineConsole, VersionAndNewsAgainstTheNativePeer) {
    const auto ran = wine({launcher, "--version"});
    EXPECT_EQ(ran.out, "Tolvan Launcher 0.1.2\n");  // one "\n", no carriage return
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(ran.status, 0);

    server.publish_signed("news.json", peers::news_json({{"2024-05-01", "S\u00e4song tv\u00e5", "It is here."}}));
    EXPECT_EQ(run({"--news"}), (Lines{"1 post(s)", "2024-05-01  S\u00e4song tv\u00e5"}));
    server.fail("news.json", peers::Fault::server_error);
    EXPECT_EQ(run({"--news"}), Lines{"could not read the news: couldn't reach the release server (http status: 500)"});
}

TEST_F(WineConsole, InstallWritesTheRegistryAndUninstallRemovesItAndTheFolder) {
    const fs::path folder = dir / "Tolvan \u00c5 install";
    const Lines installed = run({"--install", "--dir", windows_path(folder), "--no-start-menu"});
    const std::string target = windows_path(folder / "tolvan-launcher.exe");
    EXPECT_EQ(installed, (Lines{"Copying the launcher...", "Creating shortcuts...", "Adding Tolvan to Apps & features...",
                                "Finishing...", "installed " + target}));
    EXPECT_EQ(read_all(folder / "tolvan-launcher.exe"), read_all(launcher));
    // The desktop shortcut, through the PowerShell stand-in's desktop answer.
    EXPECT_EQ(read_all(dir / "desktop" / "Tolvan.lnk"), "shortcut\ntarget=" + target + "\n");

    const auto values = registry();
    EXPECT_EQ(values.size(), 9u);
    using Value = std::pair<std::string, std::string>;
    EXPECT_EQ(values.at("DisplayName"), (Value{"REG_SZ", "Tolvan Launcher"}));
    EXPECT_EQ(values.at("DisplayVersion"), (Value{"REG_SZ", "0.1.2"}));
    EXPECT_EQ(values.at("Publisher"), (Value{"REG_SZ", "Tolvan"}));
    EXPECT_EQ(values.at("InstallLocation"), (Value{"REG_SZ", windows_path(folder)}));
    EXPECT_EQ(values.at("DisplayIcon"), (Value{"REG_SZ", target}));
    EXPECT_EQ(values.at("UninstallString"), (Value{"REG_SZ", "\"" + target + "\" --uninstall"}));
    EXPECT_EQ(values.at("NoModify"), (Value{"REG_DWORD", "0x1"}));
    EXPECT_EQ(values.at("NoRepair"), (Value{"REG_DWORD", "0x1"}));
    const auto kib = fs::file_size(launcher) >> 10;
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%jx", static_cast<std::uintmax_t>(kib));
    EXPECT_EQ(values.at("EstimatedSize"), (Value{"REG_DWORD", hex}));

    // Uninstalled by the installed copy, which finds its folder beside itself.
    EXPECT_EQ(run({"--uninstall", "--silent"}, (folder / "tolvan-launcher.exe").string()),
              Lines{"removed"});
    EXPECT_TRUE(registry().empty());
    EXPECT_FALSE(fs::exists(dir / "desktop" / "Tolvan.lnk"));
    // wine's cmd removes the folder once the program has ended.
    for (int i = 0; i < 300 && fs::exists(folder); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(WineConsole, ACommandTypedInAConsoleWindowWritesThere) {
    // The launcher is a window program; started from a console window, its console commands
    // write to that console.
    const std::string program = windows_path(launcher);
    const std::string typed = console_text({"cmd", "/c", program, "--version"});
    EXPECT_NE(typed.find("Tolvan Launcher 0.1.2\n"), std::string::npos) << typed;

    // A redirected stream is left where it was sent.
    const fs::path file = dir / "version.txt";
    const std::string redirected = console_text({"cmd", "/c", program, "--version", ">", windows_path(file)});
    EXPECT_EQ(redirected.find("Tolvan"), std::string::npos) << redirected;
    EXPECT_EQ(read_all(file), "Tolvan Launcher 0.1.2\n");
}
