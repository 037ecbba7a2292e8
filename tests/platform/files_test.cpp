/*
 * Tests the platform file layer: bounded reads of regular files, FileWriter's create, write,
 * restart, commit and discard cycle on a temporary name, atomic replacement of one file or a set
 * of files, swap_in with a kept previous copy, and folder syncing. Every test works in its own
 * TempDir, so no case sees another's files. The later tests install a FlushLog, which, as used
 * here, records each flush the platform code makes by scope and path, runs a hook before each one,
 * and can fail one chosen flush. That lets them check that file bytes reach the disk before a
 * rename and that folders are flushed after it.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "platform/file_writer.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "support/flush_log.hpp"
#include "support/system_text.hpp"
#include "support/temp_dir.hpp"
#include "support/windows_build.hpp"

using namespace tolvan;
using platform::FileWriter;
namespace fs = std::filesystem;

namespace {

// Views the characters of `text` as bytes without copying, so the span is only valid while the
// viewed string lives; every caller passes a literal or a string that outlives the write.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One table row: a name inside the test folder, the byte limit handed to read_regular_file, and
// the exact expected result, either the contents or the error text.
struct ReadCase {
    const char* name;
    std::size_t limit;
    std::expected<std::string, std::string> read;
};

// The row's name is streamed into each failed expectation, so a failure in a table points at its
// case.
void expect_reads(const fs::path& dir, std::span<const ReadCase> cases) {
    for (const auto& c : cases) EXPECT_EQ(platform::read_regular_file(dir / c.name, c.limit), c.read) << c.name;
}

}  // namespace

// The limit is inclusive: the ten-byte file reads at limit 10 but fails at 9, and the empty file
// is fine at limit 0. Folder and missing-file errors carry the system's own wording, which
// system_text supplies so the expectation matches the platform.
TEST(ReadRegularFile, OnlyRegularFilesUpToTheLimit) {
    test::TempDir dir;
    test::write_all(dir / "ten", "0123456789");
    test::write_all(dir / "empty", "");
    fs::create_directory(dir / "folder");
    const ReadCase cases[] = {
        {"ten", 10, "0123456789"},
        {"ten", 9, std::unexpected("the file is longer than 9 bytes")},
        {"empty", 0, ""},
        {"folder", 10, std::unexpected(test::system_text::folder_in_the_way())},
        {"missing", 10, std::unexpected(test::system_text::missing_file())},
    };
    expect_reads(dir.path(), cases);
}

// A link to a regular file reads its target. A link to /dev/zero, which never ends, is refused as
// not regular rather than read up to the limit, and a dangling link reports a missing file.
TEST(ReadRegularFile, LinksAreFollowedToRegularFilesOnly) {
    if (test::windows_build()) GTEST_SKIP() << "symbolic links need a privilege on Windows";
    test::TempDir dir;
    test::write_all(dir / "ten", "0123456789");
    fs::create_symlink(dir / "ten", dir / "link");
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_symlink(dir / "missing", dir / "dangling");
    const ReadCase cases[] = {
        {"link", 10, "0123456789"},
        {"zero", 10, std::unexpected("not a regular file")},
        {"dangling", 10, std::unexpected(test::system_text::missing_file())},
    };
    expect_reads(dir.path(), cases);
}

// The first writer holds the temporary name from create until commit, so the second thread's
// create is expected to block until the first commit is done.
TEST(FileWriter, ASecondWriterOfOneNameWaitsUntilTheFirstHasPutItsFileInPlace) {
    test::TempDir dir;
    const fs::path temp = dir / "download.part";
    auto first = FileWriter::create(temp);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->write(bytes_of("the first half, ")));

    // Atomic because the other thread sets it while this one polls it.
    std::atomic<bool> second_holds = false;
    std::thread second_writer([&] {
        auto second = FileWriter::create(temp);
        // Set before the result is checked, so even a create that returns a failure shows that it
        // did not wait.
        second_holds = true;
        ASSERT_TRUE(second) << second.error();
        ASSERT_TRUE(second->write(bytes_of("another download")));
        ASSERT_TRUE(second->commit(dir / "second"));
    });
    // The second may not have the name while the first holds it: it gets every chance to.
    for (int i = 0; i < 100 && !second_holds; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Had create returned during the wait of up to 100 × 10 ms, the loop would have stopped early
    // and this would fail.
    EXPECT_FALSE(second_holds) << "two writers held one temporary file";

    // Committing the first moves it away from the temporary name, which is what lets the blocked
    // create go on and start an empty file.
    ASSERT_TRUE(first->write(bytes_of("then the rest")));
    ASSERT_TRUE(first->commit(dir / "first"));
    // Joined before the targets are read, so the second commit has finished.
    second_writer.join();
    // Each target holds exactly what its writer wrote: the second started a file of its own.
    EXPECT_EQ(test::read_all(dir / "first"), "the first half, then the rest");
    EXPECT_EQ(test::read_all(dir / "second"), "another download");
    // Both commits renamed the temporary file away, so nothing is left under its name.
    EXPECT_FALSE(fs::exists(temp));
}

// create truncates, so the stale bytes are gone, and restart drops what was written since, so only
// "new" reaches the target.
TEST(FileWriter, StartsEmptyAndRestartsFromTheBeginning) {
    test::TempDir dir;
    test::write_all(dir / "stale.part", "left by a download that was cut short");
    auto writer = FileWriter::create(dir / "stale.part");
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write(bytes_of("a first try")));
    ASSERT_TRUE(writer->restart());
    ASSERT_TRUE(writer->write(bytes_of("new")));
    ASSERT_TRUE(writer->commit(dir / "target"));
    EXPECT_EQ(test::read_all(dir / "target"), "new");
}

// create refuses a temporary name that is a symbolic link instead of opening what it points at;
// the file behind the link keeps its bytes.
TEST(FileWriter, NeverWritesThroughALink) {
    if (test::windows_build()) GTEST_SKIP() << "symbolic links need a privilege on Windows";
    test::TempDir dir;
    test::write_all(dir / "elsewhere", "not ours");
    fs::create_symlink(dir / "elsewhere", dir / "linked.part");
    auto linked = FileWriter::create(dir / "linked.part");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), "Too many levels of symbolic links");
    EXPECT_EQ(test::read_all(dir / "elsewhere"), "not ours");
}

TEST(FileWriter, ADiscardedOrFailedFileLeavesNothingBehind) {
    test::TempDir dir;
    auto writer = FileWriter::create(dir / "x.part");
    ASSERT_TRUE(writer);
    // discard removes the temporary file, not just the handle.
    writer->discard();
    EXPECT_FALSE(fs::exists(dir / "x.part"));

    fs::create_directories(dir / "target" / "inside");  // a folder in the way of the rename
    // replace_file_atomically takes the target, the temporary name and the bytes. The non-empty
    // folder at the target makes the rename fail, and the temporary file must not outlive that
    // failure.
    auto replaced = platform::replace_file_atomically(dir / "target", dir / "target.part", "bytes");
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), test::system_text::folder_in_the_way());
    EXPECT_FALSE(fs::exists(dir / "target.part"));

    // Two replacements in a row reuse one temporary name; the second overwrites the first's file,
    // and the temporary name is gone after each.
    ASSERT_TRUE(platform::replace_file_atomically(dir / "file", dir / "file.part", "first"));
    ASSERT_TRUE(platform::replace_file_atomically(dir / "file", dir / "file.part", "second"));
    EXPECT_EQ(test::read_all(dir / "file"), "second");
    EXPECT_FALSE(fs::exists(dir / "file.part"));
}

TEST(ReplaceFilesTogether, AllOrNoneMoveAndNothingIsLeftBeside) {
    test::TempDir dir;
    test::write_all(dir / "doc", "old document");
    test::write_all(dir / "doc.sig", "old signature");
    // Builds both entries as target, temporary name and bytes, fresh for each call.
    const auto pair = [&](std::string_view doc, std::string_view sig) {
        const platform::FileContent files[] = {{dir / "doc", dir / "doc.part", doc},
                                               {dir / "doc.sig", dir / "doc.sig.part", sig}};
        return platform::replace_files_together(files);
    };
    // Either file's temporary name blocked: neither file is replaced, whichever was written.
    for (const char* blocked : {"doc.part", "doc.sig.part"}) {
        SCOPED_TRACE(blocked);
        // A non-empty folder at a temporary name blocks that file. Trying the first name and then
        // the second also covers a failure that comes after the other file's temporary was already
        // written.
        fs::create_directories(dir / blocked / "inside");
        auto replaced = pair("new document", "new signature");
        ASSERT_FALSE(replaced);
        EXPECT_EQ(test::read_all(dir / "doc"), "old document");
        EXPECT_EQ(test::read_all(dir / "doc.sig"), "old signature");
        // The blocker is removed before counting, so a count of 2 (doc and doc.sig) shows that the
        // other file's temporary was cleaned up too.
        fs::remove_all(dir / blocked);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2) << "something was left beside";
    }
    ASSERT_TRUE(pair("new document", "new signature"));
    EXPECT_EQ(test::read_all(dir / "doc"), "new document");
    EXPECT_EQ(test::read_all(dir / "doc.sig"), "new signature");
    // After success only the two targets remain; both temporaries were renamed into place.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2);
}

TEST(SwapIn, TheNewFileTakesTheNameAndTheOldOneIsKept) {
    // `target` and `previous` say what app.exe and app.old hold before the call, with nullopt
    // meaning no file, and `kept` is what app.old must hold after. An existing target becomes the
    // kept copy and replaces any older one; with no target, the older copy is left as it was.
    struct Case {
        const char* name;
        std::optional<std::string> target, previous;  // before; none: no file
        std::optional<std::string> kept;              // `previous` after
    } cases[] = {
        {"over a file", "old", std::nullopt, "old"},
        {"over a file, replacing an older copy", "old", "older", "old"},
        {"where there was none", std::nullopt, "older", "older"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::write_all(dir / "app.new", "new");
        if (c.target) test::write_all(dir / "app.exe", *c.target);
        if (c.previous) test::write_all(dir / "app.old", *c.previous);
        auto swapped = platform::swap_in(dir / "app.new", dir / "app.exe", dir / "app.old");
        ASSERT_TRUE(swapped) << swapped.error().message;
        EXPECT_EQ(test::read_all(dir / "app.exe"), "new");
        // Presence and contents of app.old are compared as one optional, so an absent file matches
        // nullopt.
        EXPECT_EQ(fs::exists(dir / "app.old") ? std::optional(test::read_all(dir / "app.old")) : std::nullopt, c.kept);
        EXPECT_FALSE(fs::exists(dir / "app.new"));
    }
}

TEST(SwapIn, AFailureLeavesTheOldFileUnderItsName) {
    test::TempDir dir;
    test::write_all(dir / "app.exe", "old");
    // No new file to move in: the old one is back under its name.
    auto missing = platform::swap_in(dir / "app.new", dir / "app.exe", dir / "app.old");
    ASSERT_FALSE(missing);
    // `aside` is false because the failure was not in moving the old file aside; in the blocked
    // case below it is true.
    EXPECT_FALSE(missing.error().aside);
    EXPECT_EQ(missing.error().message, test::system_text::missing_file());
    EXPECT_EQ(test::read_all(dir / "app.exe"), "old");
    // The old file was not left under the aside name either.
    EXPECT_FALSE(fs::exists(dir / "app.old"));

    // A folder where the old one would go: it can't move aside, and nothing moves.
    test::write_all(dir / "app.new", "new");
    // Writing app.old/inside makes app.old a non-empty folder, which the old file cannot be
    // renamed over.
    test::write_all(dir / "app.old" / "inside", "");
    auto blocked = platform::swap_in(dir / "app.new", dir / "app.exe", dir / "app.old");
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().aside);
    EXPECT_EQ(test::read_all(dir / "app.exe"), "old");
    EXPECT_EQ(test::read_all(dir / "app.new"), "new");
}

// commit_together takes placements (a writer pointer and a target) and returns one result per
// placement, in order. The middle target is a non-empty folder, so its rename fails while the
// other two still succeed.
TEST(FileWriter, CommittedTogetherEachGoesInPlaceOrSaysWhyNot) {
    test::TempDir dir;
    fs::create_directories(dir / "sub");
    test::write_all(dir / "sub" / "old", "the file it replaces");
    fs::create_directories(dir / "taken" / "inside");  // a folder in the way of one rename
    const std::vector<std::pair<std::string, fs::path>> files = {
        {"first", dir / "one"}, {"second", dir / "taken"}, {"third", dir / "sub" / "old"}};
    std::vector<FileWriter> writers;
    std::vector<FileWriter::Placement> placements;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Each writer gets its own temporary name: file0.part, file1.part and file2.part.
        auto writer = FileWriter::create(dir / ("file" + std::to_string(i) + ".part"));
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->write(bytes_of(files[i].first)));
        writers.push_back(std::move(*writer));
    }
    // Pointers are taken only after every push_back, since a growing vector moves its elements and
    // would leave earlier pointers dangling.
    for (std::size_t i = 0; i < files.size(); ++i) placements.push_back({&writers[i], files[i].second});

    const auto results = FileWriter::commit_together(placements);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0]);
    ASSERT_FALSE(results[1]);
    EXPECT_EQ(results[1].error(), test::system_text::folder_in_the_way());
    EXPECT_TRUE(results[2]);
    EXPECT_EQ(test::read_all(dir / "one"), "first");
    EXPECT_EQ(test::read_all(dir / "sub" / "old"), "third");
    // Moved files are closed; the one that could not move is still held under its own name.
    EXPECT_FALSE(writers[0].is_open());
    EXPECT_TRUE(writers[1].is_open());
    // The writer whose rename failed still holds its bytes under its temporary name.
    EXPECT_EQ(test::read_all(dir / "file1.part"), "second");
    EXPECT_FALSE(writers[2].is_open());
    // An empty set of placements yields an empty list of results.
    EXPECT_TRUE(FileWriter::commit_together({}).empty());
}

// Only a regular file whose whole content equals the bytes matches. A prefix ("1.") or a file with
// a trailing newline does not, and a missing file or a folder fails even against empty bytes.
TEST(FileHolds, OnlyARegularFileOfExactlyTheseBytes) {
    test::TempDir dir;
    test::write_all(dir / "marker", "1.8");
    test::write_all(dir / "longer", "1.8\n");
    fs::create_directories(dir / "folder");
    EXPECT_TRUE(platform::file_holds(dir / "marker", "1.8"));
    EXPECT_FALSE(platform::file_holds(dir / "marker", "1.9"));
    EXPECT_FALSE(platform::file_holds(dir / "marker", "1."));
    EXPECT_FALSE(platform::file_holds(dir / "longer", "1.8"));
    EXPECT_FALSE(platform::file_holds(dir / "missing", "1.8"));
    EXPECT_FALSE(platform::file_holds(dir / "folder", ""));
}

TEST(SyncFolders, ManyFoldersAtOnce) {
    test::TempDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    const std::vector<fs::path> folders = {dir / "a", dir / "b", dir.path()};
    // A parent folder and its subfolders can be synced in one call, and an empty list succeeds.
    EXPECT_TRUE(platform::sync_folders(folders));
    EXPECT_TRUE(platform::sync_folders({}));
}

namespace {

using platform::FlushScope;
using test::FlushLog;

// Expected message for a flush of `path` that failed, with FlushLog::failure_text as the system's
// part of it.
std::string disk_failure(const fs::path& path) {
    return "couldn't write " + platform::path_to_utf8(path) + " to the disk (" + FlushLog::failure_text + ")";
}

// A document and its signature in a folder of their own, to be replaced by a new pair.
struct DocumentPair {
    test::TempDir dir;
    DocumentPair() {
        test::write_all(dir / "doc", "old document");
        test::write_all(dir / "doc.sig", "old signature");
    }
    // The two targets with their .part temporaries and new contents, as replace_files_together
    // takes them.
    std::array<platform::FileContent, 2> replacement() const {
        return {{{dir / "doc", dir / "doc.part", "new document"}, {dir / "doc.sig", dir / "doc.sig.part", "new signature"}}};
    }
    // Counts how many of the two targets already hold their new contents (0 to 2). It reads the
    // files when called, so a flush hook sees the progress so far.
    int replaced() const {
        return int(test::read_all(dir / "doc") == "new document") + int(test::read_all(dir / "doc.sig") == "new signature");
    }
};

// A writer of `bytes` at `temp`, for a test that then moves it somewhere.
FileWriter written(const fs::path& temp, std::string_view bytes) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    auto writer = FileWriter::create(temp);
    EXPECT_TRUE(writer) << writer.error();
    EXPECT_TRUE(writer->write(bytes_of(bytes)));
    return std::move(*writer);
}

}  // namespace

// A commit makes exactly two flushes: the temporary file, then its folder. The target still read
// "old" at the file flush, so the bytes reached the disk before the rename. It read "new" at the
// folder flush, so that flush came after the rename and before commit returned.
TEST(Flushes, AFileReachesTheDiskBeforeItsNameAndTheNameBeforeTheCommitReturns) {
    test::TempDir dir;
    test::write_all(dir / "target", "old");
    FileWriter writer = written(dir / "target.part", "new");
    FlushLog flushes;
    std::vector<std::string> target_then;  // what the target held at each flush
    // The hook runs before each flush is made, so it sees the state that flush is about to cover.
    flushes.before_each([&](const FlushLog::Seen&) { target_then.push_back(test::read_all(dir / "target")); });
    ASSERT_TRUE(writer.commit(dir / "target"));
    const auto seen = flushes.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].scope, FlushScope::file);
    EXPECT_EQ(seen[0].path, dir / "target.part");
    EXPECT_EQ(seen[1].scope, FlushScope::folder);
    EXPECT_EQ(seen[1].path, dir.path());
    EXPECT_EQ(target_then, (std::vector<std::string>{"old", "new"}));
}

TEST(Flushes, FilesCommittedTogetherAllReachTheDiskBeforeTheFirstMoves) {
    test::TempDir dir;
    const std::string names[] = {"one", "two", "three"};
    std::vector<FileWriter> writers;
    for (const std::string& name : names) {
        test::write_all(dir / name, "old");
        writers.push_back(written(dir / (name + ".part"), "new"));
    }
    std::vector<FileWriter::Placement> placements;
    for (std::size_t i = 0; i < writers.size(); ++i) placements.push_back({&writers[i], dir / names[i]});
    FlushLog flushes;
    std::set<std::string> covered;
    bool moved_early = false;
    // A name counts as covered by a flush of its own temporary file or by one file-system-wide
    // flush. Any target changed by the time of any flush means a rename came before that flush.
    flushes.before_each([&](const FlushLog::Seen& flush) {
        for (const std::string& name : names) {
            moved_early |= test::read_all(dir / name) != "old";
            if (flush.scope == FlushScope::file_system || flush.path == dir / (name + ".part")) covered.insert(name);
        }
    });
    for (const auto& placed : FileWriter::commit_together(placements)) EXPECT_TRUE(placed);
    EXPECT_FALSE(moved_early);
    EXPECT_EQ(covered, std::set<std::string>(std::begin(names), std::end(names)));
    for (const std::string& name : names) EXPECT_EQ(test::read_all(dir / name), "new");
    // Their folder is the caller's to flush.
    for (const auto& flush : flushes.seen()) EXPECT_NE(flush.scope, FlushScope::folder);
}

TEST(Flushes, FilesReplacedTogetherAreAllOnTheDiskBeforeTheFirstMovesAndTheirFolderAfterTheLast) {
    // Every file flush made while no target had moved must cover both temporaries, and the last
    // flush must be the folder's, made after both targets moved.
    const DocumentPair pair;
    const auto& dir = pair.dir;
    FlushLog flushes;
    std::vector<std::pair<FlushLog::Seen, int>> seen;  // each flush, and how many files had moved then
    flushes.before_each([&](const FlushLog::Seen& flush) { seen.emplace_back(flush, pair.replaced()); });
    ASSERT_TRUE(platform::replace_files_together(pair.replacement()));
    ASSERT_FALSE(seen.empty());
    std::set<fs::path> flushed_before_any_moved;
    for (const auto& [flush, count] : seen)
        if (count == 0 && flush.scope == FlushScope::file) flushed_before_any_moved.insert(flush.path);
    EXPECT_EQ(flushed_before_any_moved, (std::set<fs::path>{dir / "doc.part", dir / "doc.sig.part"}));
    EXPECT_EQ(seen.back().first.scope, FlushScope::folder);
    EXPECT_EQ(seen.back().first.path, dir.path());
    EXPECT_EQ(seen.back().second, 2);
}

TEST(Flushes, AFailedFlushSaysWhatDidNotReachTheDiskAndMovesNothingItCovered) {
    // The file's own flush: the target keeps its old content, the new file its temporary name.
    {
        test::TempDir dir;
        test::write_all(dir / "target", "old");
        FileWriter writer = written(dir / "target.part", "new");
        FlushLog flushes;
        // fail_once fails the first flush its predicate matches, here the file's own.
        flushes.fail_once([](const FlushLog::Seen& flush) { return flush.scope == FlushScope::file; });
        auto committed = writer.commit(dir / "target");
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error(), disk_failure(dir / "target.part"));
        EXPECT_EQ(test::read_all(dir / "target"), "old");
        EXPECT_EQ(test::read_all(dir / "target.part"), "new");
        // Removes the temporary file the failed commit left behind.
        writer.discard();
    }
    // The folder's, after the rename: the new file is in place, and the caller hears of it.
    {
        test::TempDir dir;
        FileWriter writer = written(dir / "target.part", "new");
        FlushLog flushes;
        flushes.fail_once([](const FlushLog::Seen& flush) { return flush.scope == FlushScope::folder; });
        auto committed = writer.commit(dir / "target");
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error(), disk_failure(dir.path()));
        EXPECT_EQ(test::read_all(dir / "target"), "new");
        // Only the armed flush fails; the next one passes until fail_once is armed again.
        EXPECT_TRUE(platform::sync_folders(std::vector<fs::path>{dir.path()})) << "only one flush fails";
        flushes.fail_once([](const FlushLog::Seen&) { return true; });
        auto synced = platform::sync_folders(std::vector<fs::path>{dir.path()});
        ASSERT_FALSE(synced);
        EXPECT_EQ(synced.error(), disk_failure(dir.path()));
    }
    // Files committed together: none whose bytes the failed flush stood for moves.
    {
        test::TempDir dir;
        std::vector<FileWriter> writers;
        writers.push_back(written(dir / "one.part", "new"));
        writers.push_back(written(dir / "two.part", "new"));
        const std::vector<FileWriter::Placement> placements = {{&writers[0], dir / "one"}, {&writers[1], dir / "two"}};
        FlushLog flushes;
        // Fails whichever flush comes first, and failed() reports which one, so the checks hold
        // whether commit_together flushes each file or the whole file system.
        flushes.fail_once([](const FlushLog::Seen&) { return true; });
        const auto placed = FileWriter::commit_together(placements);
        const auto failed = flushes.failed();
        ASSERT_TRUE(failed);
        for (std::size_t i = 0; i < placements.size(); ++i) {
            // A placement is covered if the failed flush was file-system wide or was of its own
            // temporary file.
            const bool covered = failed->scope == FlushScope::file_system || failed->path == dir / (i == 0 ? "one.part" : "two.part");
            SCOPED_TRACE(placements[i].target);
            if (covered) {
                ASSERT_FALSE(placed[i]);
                EXPECT_EQ(placed[i].error(), disk_failure(failed->path));
                // A covered target was never created, and its writer still holds the temporary
                // file.
                EXPECT_FALSE(fs::exists(placements[i].target));
                EXPECT_TRUE(writers[i].is_open());
            } else {
                EXPECT_TRUE(placed[i]);
                EXPECT_EQ(test::read_all(placements[i].target), "new");
            }
        }
        // Removes the temporaries the failed placements kept.
        for (FileWriter& writer : writers) writer.discard();
    }
    // Files replaced together: the second one's flush fails, and neither moves.
    {
        const DocumentPair pair;
        const auto& dir = pair.dir;
        FlushLog flushes;
        // Only the signature's temporary fails to flush, after the document's has already been
        // flushed.
        flushes.fail_once([&](const FlushLog::Seen& flush) { return flush.path == dir / "doc.sig.part"; });
        auto replaced = platform::replace_files_together(pair.replacement());
        ASSERT_FALSE(replaced);
        EXPECT_EQ(replaced.error(), disk_failure(dir / "doc.sig.part"));
        EXPECT_EQ(pair.replaced(), 0);
        // Both temporaries were removed, leaving just doc and doc.sig.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2) << "something was left beside";
    }
}
