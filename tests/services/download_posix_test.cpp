#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "peers/release_server.hpp"
#include "platform/process.hpp"
#include "services/download.hpp"
#include "services/paths_log.hpp"
#include "support/limited_run.hpp"
#include "support/temp_dir.hpp"
#include "test_settings.hpp"

using namespace tolvan;
using peers::Fault;
using std::filesystem::path;

namespace {

constexpr const char* checksum_message = "the download didn't match the published checksum, so it was thrown away";

std::string nowhere() { return "http://127.0.0.1:" + std::to_string(peers::unused_port()); }

std::string game_bytes(std::size_t size = 200'000) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
    return bytes;
}

services::ReleaseEntry entry_of(const peers::ManifestComponent& c) {
    return {c.version, c.file, c.sha256, c.notes, c.size.value_or(0), 0};
}

unsigned mode_of(const path& file) {
    struct stat st{};
    ::stat(file.c_str(), &st);
    return st.st_mode & 07777;
}

class DownloadTest : public ::testing::Test {
protected:
    peers::ReleaseServer primary;
    peers::ReleaseClient client{primary};
    const std::string bytes = game_bytes();
    const services::ReleaseEntry entry = entry_of(primary.publish_release("0.2.0", "game/0.2.0/tolvan.exe", bytes));
    const path target = services::game_exe_path("0.2.0");
    const path part = target.parent_path() / "tolvan.part";
    services::DownloadProgress progress;

    std::string download_error(const services::ReleaseEntry& e) {
        auto downloaded = services::download_release_file(e, target, progress);
        EXPECT_FALSE(downloaded);
        return downloaded ? std::string() : downloaded.error();
    }
};

}  // namespace

TEST_F(DownloadTest, AVerifiedFileIsPutInPlaceAsAProgram) {
    auto downloaded = services::download_release_file(entry, target, progress);
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(test::read_all(target), bytes);
    EXPECT_EQ(mode_of(target), 0755u);
    EXPECT_FALSE(std::filesystem::exists(part));
    EXPECT_EQ(progress.bytes(), bytes.size());
}

TEST_F(DownloadTest, WithoutASizeAnyLengthWithTheRightDigestIsAccepted) {
    services::ReleaseEntry unsized = entry;
    unsized.size = 0;
    EXPECT_TRUE(services::download_release_file(unsized, target, progress));
    unsized.size = bytes.size() + 1;
    EXPECT_EQ(download_error(unsized), checksum_message);
}

TEST_F(DownloadTest, AFileThatDoesNotMatchNeverReplacesTheTarget) {
    for (Fault fault : {Fault::short_by_one, Fault::altered}) {
        test::write_all(target, "the installed game");
        primary.fail(entry.file, fault);
        EXPECT_EQ(download_error(entry), checksum_message) << static_cast<int>(fault);
        EXPECT_EQ(test::read_all(target), "the installed game");
        EXPECT_FALSE(std::filesystem::exists(part));
    }
    // A short body is caught by the size alone, the digest by itself.
    services::ReleaseEntry unsized = entry;
    unsized.size = 0;
    primary.fail(entry.file, Fault::short_by_one);
    EXPECT_EQ(download_error(unsized), checksum_message);
}

TEST_F(DownloadTest, ABodyLongerThanPublishedIsStoppedAtTheSize) {
    primary.fail(entry.file, Fault::oversized);  // 10 MiB of padding after the file
    EXPECT_EQ(download_error(entry), checksum_message);
    EXPECT_LE(progress.bytes(), bytes.size());
    EXPECT_FALSE(std::filesystem::exists(part));
}

TEST_F(DownloadTest, ABodyThatBreaksOffIsReported) {
    primary.fail(entry.file, Fault::cut_off);
    const std::string error = download_error(entry);
    EXPECT_EQ(error.rfind("the download broke off (", 0), 0u) << error;
    EXPECT_FALSE(std::filesystem::exists(part));
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(DownloadTest, TheNextServerIsTriedAndItsFileIsWrittenAfresh) {
    peers::ReleaseServer first, second;
    client.cache_server_list({first.base_url(), second.base_url()});
    first.publish(entry.file, bytes);
    first.fail(entry.file, Fault::cut_off);
    second.publish(entry.file, bytes);
    second.fail(entry.file, Fault::missing);
    auto downloaded = services::download_release_file(entry, target, progress);
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(test::read_all(target), bytes);
    EXPECT_EQ(first.request_count(entry.file), 1u);
    EXPECT_EQ(second.request_count(entry.file), 1u);
    EXPECT_EQ(primary.request_count(entry.file), 1u);
}

TEST_F(DownloadTest, WhenEveryServerFailsTheLastOnesMessageCounts) {
    peers::ReleaseServer first;
    client.cache_server_list({nowhere(), first.base_url()});
    first.publish(entry.file, bytes);
    first.fail(entry.file, Fault::altered);
    primary.fail(entry.file, Fault::missing);
    EXPECT_EQ(download_error(entry), "the file is not on " + primary.base_url());
    EXPECT_FALSE(std::filesystem::exists(part)) << "the partial file of the second server is gone";

    primary.fail(entry.file, Fault::server_error);
    EXPECT_EQ(download_error(entry), "couldn't reach the release server (http status: 500)");
    primary.fail(entry.file, Fault::redirected);
    EXPECT_EQ(download_error(entry), "couldn't reach the release server (http status: 302)");
    EXPECT_FALSE(std::filesystem::exists(part)) << "nothing is written for an answer that is not the file";
}

TEST_F(DownloadTest, ProgressStartsAgainAtZeroOnTheNextServer) {
    peers::ReleaseServer first;
    client.cache_server_list({first.base_url()});
    first.publish(entry.file, bytes);
    first.fail(entry.file, Fault::altered);  // read whole, then thrown away
    std::atomic<std::uint64_t> seen_by_primary{UINT64_MAX};
    primary.on_request(entry.file, [&] { seen_by_primary = progress.bytes(); });
    ASSERT_TRUE(services::download_release_file(entry, target, progress));
    EXPECT_EQ(seen_by_primary, 0u);
    EXPECT_EQ(progress.bytes(), bytes.size());
}

TEST_F(DownloadTest, ProgressIsVisibleWhileTheBodyArrives) {
    primary.fail(entry.file, Fault::slow);
    primary.set_slow_pause(std::chrono::milliseconds(15));
    std::atomic<bool> done{false};
    std::vector<std::uint64_t> samples;
    std::jthread watcher([&] {
        while (!done) {
            samples.push_back(progress.bytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    ASSERT_TRUE(services::download_release_file(entry, target, progress));
    done = true;
    watcher.join();
    EXPECT_TRUE(std::any_of(samples.begin(), samples.end(), [&](auto n) { return n > 0 && n < bytes.size(); }));
    EXPECT_TRUE(std::is_sorted(samples.begin(), samples.end()));
}

TEST_F(DownloadTest, FileSystemFailuresAreTheSystemsText) {
    // The temporary file cannot be made: a folder holds its name.
    test::write_all(part / "x", "");
    EXPECT_EQ(download_error(entry), "Is a directory");
    std::filesystem::remove_all(part);

    // The verified file cannot be moved onto the target: the temporary file stays.
    test::write_all(target / "x", "");
    EXPECT_EQ(download_error(entry), "Is a directory");
    EXPECT_EQ(test::read_all(part), bytes);
    std::filesystem::remove_all(target);

    // The target's folder cannot be made: nothing is asked of the server.
    const std::size_t asked = primary.request_count(entry.file);
    test::write_all(client / "versions/0.3.0", "a file");
    auto downloaded = services::download_release_file(entry, services::game_exe_path("0.3.0"), progress);
    ASSERT_FALSE(downloaded);
    EXPECT_FALSE(downloaded.error().empty());
    EXPECT_EQ(primary.request_count(entry.file), asked);
}

TEST_F(DownloadTest, ALauncherUpdateGoesToTheUpdatesFolder) {
    auto update = services::download_launcher_update(entry, progress);
    ASSERT_TRUE(update) << update.error();
    EXPECT_EQ(*update, client / "launcher/updates/tolvan-launcher-0.2.0.exe");
    EXPECT_EQ(test::read_all(*update), bytes);
    primary.fail(entry.file, Fault::missing);
    update = services::download_launcher_update(entry, progress);
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error(), "the file is not on " + primary.base_url());
}

namespace {

// The running launcher is a copy of tests/programs/fake_launcher in a folder of its own; the new
// launcher is a script that records how it was started.
class SelfUpdateTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnv home{"TOLVAN_HOME", (dir / "home").string()};
    test::ScopedEnv record_env{"TV_RECORD", (dir / "record").string()};
    const path exe = dir / "install/tolvan-launcher.exe";
    const path old = dir / "install/tolvan-launcher.old";
    const path update = dir / "home/launcher/updates/tolvan-launcher-0.2.0.exe";
    const std::string new_launcher = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$#\" \"$@\" > \"$TV_RECORD.tmp\"\n"
                                     "mv \"$TV_RECORD.tmp\" \"$TV_RECORD\"\n";
    std::string old_launcher;

    void SetUp() override {
        std::filesystem::create_directories(exe.parent_path());
        std::filesystem::copy_file(path(TOLVAN_TEST_PROGRAM_DIR) / "fake_launcher", exe);
        old_launcher = test::read_all(exe);
        test::write_all(update, new_launcher);
    }

    // Runs the launcher with `args` and gives what it printed.
    std::string run(const std::vector<std::string>& args) { return run(exe, args); }
    std::string run(const path& program, const std::vector<std::string>& args) {
        platform::SpawnOptions options;
        options.pipe_output = true;
        auto child = platform::spawn(program, {args.begin(), args.end()}, options);
        if (!child) return "spawn failed: " + child.error();
        std::string out;
        char buffer[4096];
        const int fd = child->take_output_fd();
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        child->wait();
        if (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    // The record of the new launcher's start, once it has written it (at most 10 s).
    std::string wait_for_record() {
        for (int i = 0; i < 1000 && !std::filesystem::exists(dir / "record"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return test::read_all(dir / "record");
    }
};

}  // namespace

TEST_F(SelfUpdateTest, TheNewLauncherReplacesTheRunningOneAndGetsExactlyTheArguments) {
    const std::vector<std::vector<std::string>> argument_lists = {
        {"--version"},
        {"--screen", "log", "two words", "", "ünïcode"},
        {},
    };
    for (const auto& arguments : argument_lists) {
        std::filesystem::remove(dir / "record");
        if (std::filesystem::exists(old)) std::filesystem::rename(old, exe);  // the old launcher again
        std::vector<std::string> args = {"replace", update.string()};
        args.insert(args.end(), arguments.begin(), arguments.end());
        ASSERT_EQ(run(args), "ok");

        std::string expected = exe.string() + "\n" + std::to_string(arguments.size()) + "\n";
        for (const auto& a : arguments) expected += a + "\n";
        EXPECT_EQ(wait_for_record(), expected);
        EXPECT_EQ(test::read_all(old), old_launcher);
        EXPECT_EQ(test::read_all(exe), new_launcher);
        EXPECT_EQ(mode_of(exe), 0755u);
        EXPECT_TRUE(std::filesystem::exists(update)) << "copied, not moved";
    }
}

TEST_F(SelfUpdateTest, ALauncherInAFolderWhoseNameIsNotTextRestartsFromThere) {
    const path odd = dir / "install-\xff" / "tolvan-launcher.exe";
    std::filesystem::create_directories(odd.parent_path());
    std::filesystem::rename(exe, odd);
    ASSERT_EQ(run(odd, {"replace", update.string(), "--version"}), "ok");
    EXPECT_EQ(wait_for_record(), odd.string() + "\n1\n--version\n");
    EXPECT_EQ(test::read_all(odd), new_launcher);
    EXPECT_EQ(test::read_all(odd.parent_path() / "tolvan-launcher.old"), old_launcher);
}

TEST_F(SelfUpdateTest, AnOldCopyFromBeforeIsReplaced) {
    test::write_all(old, "an even older launcher");
    ASSERT_EQ(run({"replace", update.string(), "--version"}), "ok");
    EXPECT_EQ(wait_for_record(), exe.string() + "\n1\n--version\n");
    EXPECT_EQ(test::read_all(old), old_launcher);
}

TEST_F(SelfUpdateTest, ALauncherThatCannotMoveAsideStaysAsItIs) {
    test::write_all(old / "in-the-way", "");
    EXPECT_EQ(run({"replace", update.string()}),
              "error: couldn't move the running launcher aside (Is a directory); is it in a protected folder?");
    EXPECT_EQ(test::read_all(exe), old_launcher);
}

TEST_F(SelfUpdateTest, ANewLauncherThatCannotBeCopiedPutsTheOldOneBack) {
    EXPECT_EQ(run({"replace", (dir / "missing.exe").string()}),
              "error: couldn't put the new launcher in place (No such file or directory)");
    EXPECT_EQ(test::read_all(exe), old_launcher);
    EXPECT_FALSE(std::filesystem::exists(old));
}

TEST_F(SelfUpdateTest, ANewLauncherThatDoesNotStartIsLeftInPlace) {
    test::write_all(update, "not a program");
    EXPECT_EQ(run({"replace", update.string()}), "error: the new launcher didn't start (Exec format error)");
    EXPECT_EQ(test::read_all(exe), "not a program");
    EXPECT_EQ(test::read_all(old), old_launcher);
}

TEST_F(SelfUpdateTest, ALauncherEndedWhileCopyingTheNewOneKeepsTheOldOneWhole) {
    // The program may write files of 64 KiB only, so its copy of a 1 MiB launcher ends it
    // half-way, as a kill or a power cut would.
    test::write_all(update, new_launcher + "# " + std::string(1u << 20, 'x') + "\n");
    const auto ended = test::run_limited({.cpu_seconds = std::nullopt, .memory_mib = std::nullopt, .file_bytes = 65536},
                                         exe.string(), {"replace", update.string()});
    ASSERT_TRUE(ended.ended);
    EXPECT_EQ(ended.status, 128 + SIGXFSZ);
    EXPECT_TRUE(test::read_all(exe) == old_launcher) << "the launcher's path holds something else";
    EXPECT_EQ(mode_of(exe), 0755u);
    // What the copy left is taken away at the next opening.
    ASSERT_EQ(run({"cleanup"}), "ok");
    EXPECT_EQ(std::vector<path>(std::filesystem::directory_iterator(exe.parent_path()), {}), std::vector<path>{exe});
}

TEST_F(SelfUpdateTest, CleanupRemovesTheOldCopyAndTheUpdatesFolder) {
    test::write_all(old, "previous launcher");
    ASSERT_EQ(run({"cleanup"}), "ok");
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_FALSE(std::filesystem::exists(update.parent_path()));
    EXPECT_TRUE(std::filesystem::exists(exe));
    EXPECT_EQ(run({"cleanup"}), "ok") << "nothing left to remove";
}
