// The file lock and the atomic write (what happens when the lock file or the
// target is not what it should be), and the in-process tail.
#include "base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "support/temp_home.h"

namespace ravlin::files {
namespace {

using test::TempHome;

// Each case puts something other than a regular file at the lock path, expects the take to fail
// with the exact path and reason, then clears the path and takes the lock again. That last take
// shows the refusal came from the planted object and not from the folder around it.
TEST(FileLock, ALockFileThatCannotBeOpenedIsAnErrorNamingIt) {
    struct Case {
        const char* what;
        // Receives the full lock path, already ending in ".lock", and must run before the take so
        // that the object is there first.
        std::function<void(const std::string& lock)> plant;
        const char* reason;
    };
    const Case cases[] = {
        {"a folder", [](const std::string& lock) { mkdir(lock.c_str(), 0700); }, "锁文件不是普通文件"},
        {"a link to a file",
         [](const std::string& lock) {
             // Left empty so that content found here afterwards would mean the take had followed
             // the link and written to its target.
             test::write_file(lock + "-real", "");
             symlink((lock + "-real").c_str(), lock.c_str());
         },
         "锁文件是符号链接"},
        {"a dangling link", [](const std::string& lock) { symlink("/nonexistent/x", lock.c_str()); },
         "锁文件是符号链接"},
        {"a FIFO", [](const std::string& lock) { mkfifo(lock.c_str(), 0600); }, "锁文件不是普通文件"},
    };
    for (const auto& c : cases) {
        TempHome home;
        const std::string target = home.path() + "/data";
        c.plant(target + ".lock");
        auto lock = FileLock::take(target);
        ASSERT_FALSE(lock.ok()) << c.what;
        EXPECT_EQ(lock.error(), "无法获取文件锁 " + target + ".lock: " + c.reason) << c.what;
        // Just the link case creates the "-real" file, so existence is tested first and the read
        // is skipped for the others.
        EXPECT_FALSE(test::exists(target + ".lock-real") && test::read_file(target + ".lock-real") != "") << c.what;
        // A failed take leaves no lock behind: the next one waits for nothing.
        unlink((target + ".lock").c_str());
        // unlink does not remove a folder and rmdir removes nothing else, so both run and the
        // failure of the one that does not fit is ignored.
        rmdir((target + ".lock").c_str());
        EXPECT_TRUE(FileLock::take(target).ok()) << c.what;
    }
}

// Neither "new" nor "folder" exists beforehand, so the take has to create the parents itself, and
// the outer one must be closed to other users.
TEST(FileLock, MadeBesideTheFileAndPrivate) {
    TempHome home;
    const std::string target = home.path() + "/new/folder/data";
    {
        // The inner braces release the lock before the modes are read, so the lock file is
        // expected to stay on disk after release.
        auto lock = FileLock::take(target);
        ASSERT_TRUE(lock.ok()) << lock.error();
    }
    EXPECT_EQ(test::file_mode(target + ".lock"), 0600u);
    EXPECT_EQ(test::file_mode(home.path() + "/new"), 0700u);
}

// One write to "data" must remove siblings named ".data.tmp-" plus exactly six letters or digits,
// and nothing else. So "Ab12Cd" goes, while "short" (five), "Ab12Cd7" (seven) and "Ab12C-" (a
// hyphen) stay, as do names with another stem or without the leading dot.
TEST(WriteAtomic, StaleTemporaryFilesOfTheSameFileAreRemoved) {
    TempHome home;
    const std::string dir = home.path() + "/d";
    test::write_file(dir + "/data", "old");
    const struct {
        std::string name;
        bool removed;
    } cases[] = {
        {".data.tmp-Ab12Cd", true},                                  // a writer killed before its rename
        {".data.tmp-zzzzzz", true},   {".data.tmp-short", false},    // not mkstemp's six characters
        {".data.tmp-Ab12Cd7", false}, {".other.tmp-Ab12Cd", false},  // another file's
        {"data.tmp-Ab12Cd", false},   {".data.tmp-Ab12C-", false},
    };
    for (const auto& c : cases) test::write_file(dir + "/" + c.name, "{\"token\":\"secret\"}");
    // "Folder" has six letters, so the name alone would match; what spares this entry is that it
    // is a directory.
    mkdir((dir + "/.data.tmp-Folder").c_str(), 0700);  // never a folder
    ASSERT_TRUE(write_atomic(dir + "/data", "new").ok());
    EXPECT_EQ(test::read_file(dir + "/data"), "new");
    for (const auto& c : cases) EXPECT_EQ(test::exists(dir + "/" + c.name), !c.removed) << c.name;
    EXPECT_TRUE(test::exists(dir + "/.data.tmp-Folder"));
}

TEST(WriteAtomic, WritesThroughLinksEvenToAFileNotYetThere) {
    TempHome home;
    const std::string h = home.path();
    mkdir((h + "/real").c_str(), 0700);
    struct Case {
        const char* what;
        std::string link, points_to;  // relative targets are relative to the link's folder
        // Besides naming the file to read back, an empty value selects the branch that expects an
        // error.
        std::string lands_in;         // "" when refused
    };
    const Case cases[] = {
        {"dangling absolute", h + "/a", h + "/real/a", h + "/real/a"},
        {"dangling relative", h + "/b", "real/b", h + "/real/b"},
        {"missing folder", h + "/c", h + "/nowhere/c", ""},
    };
    for (const auto& c : cases) {
        // symlink does not check its target, so all three links dangle when the write starts; they
        // differ in whether the target's parent folder exists.
        ASSERT_EQ(symlink(c.points_to.c_str(), c.link.c_str()), 0) << c.what;
        auto s = write_atomic(c.link, "x");
        struct stat st;
        // lstat describes the link itself. stat would follow it and could not tell a kept link
        // from one replaced by a regular file.
        ASSERT_EQ(lstat(c.link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.what << ": the link stays a link";
        if (c.lands_in.empty()) {
            ASSERT_FALSE(s.ok()) << c.what;
            EXPECT_NE(s.error().find(h + "/nowhere"), std::string::npos) << s.error();
            EXPECT_FALSE(test::exists(h + "/nowhere")) << "no folder is made along a link";
        } else {
            ASSERT_TRUE(s.ok()) << c.what << ": " << s.error();
            EXPECT_EQ(test::read_file(c.lands_in), "x") << c.what;
            EXPECT_EQ(test::file_mode(c.lands_in), 0600u) << c.what;
        }
    }
    // A chain of links, and a loop.
    symlink((h + "/d2").c_str(), (h + "/d1").c_str());
    // The second hop is relative and is resolved from the folder holding d2, so d1 leads to d2 and
    // then to real/d under the temporary home.
    symlink("real/d", (h + "/d2").c_str());
    ASSERT_TRUE(write_atomic(h + "/d1", "chain").ok());
    EXPECT_EQ(test::read_file(h + "/real/d"), "chain");
    symlink((h + "/loop2").c_str(), (h + "/loop1").c_str());
    symlink((h + "/loop1").c_str(), (h + "/loop2").c_str());
    // Each link names the other, so there is no final target; the write must return an error
    // instead of following them forever.
    EXPECT_FALSE(write_atomic(h + "/loop1", "x").ok());
}

// A FIFO in place of a file would hang the reader (and a writer holding the
// file's lock) until someone writes to it: only regular files are read.
TEST(Read, AnythingButARegularFileIsRefusedAtOnceNamingIt) {
    TempHome home;
    // The third path is a link to a device, which shows that the type check applies to what a link
    // leads to, not to the link.
    const std::string fifo = home.path() + "/fifo", folder = home.path() + "/folder", device = home.path() + "/null";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(symlink("/dev/null", device.c_str()), 0);
    for (const auto& path : {fifo, folder, device}) {
        SCOPED_TRACE(path);
        // Both start as successes holding empty text, so if the callback never assigns them the
        // checks below fail instead of passing by accident.
        Result<std::string> read_result = std::string(), tail_result = std::string();
        // Opening a FIFO for reading normally blocks until a writer appears, so the calls run
        // under a five-second limit.
        EXPECT_TRUE(test::ends_within(std::chrono::seconds(5), fifo, [&] {
            read_result = read(path);
            tail_result = tail(path, 10);
        }));
        for (const auto* r : {&read_result, &tail_result}) {
            ASSERT_FALSE(r->ok());
            EXPECT_EQ(r->error(), "不是普通文件: " + path);
        }
    }
    // A link to a regular file is read through.
    test::write_file(home.path() + "/real", "text\n");
    ASSERT_EQ(symlink((home.path() + "/real").c_str(), (home.path() + "/link").c_str()), 0);
    EXPECT_EQ(*read(home.path() + "/link"), "text\n");
    EXPECT_EQ(*tail(home.path() + "/link", 1), "text\n");
}

// The expected text comes from the system's tail program, run on the same file with the same
// count, so edge cases need no hand-written answers. For "a\nb\nc" and a count of 2 it is "b\nc":
// an unterminated last line counts as a line.
TEST(Tail, SameBytesAsTheTailProgram) {
    test::TempHome home;
    const std::string long_line(70000, 'x');  // longer than one read block
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"final newline", "a\nb\nc\n"},
        {"no final newline", "a\nb\nc"},
        {"empty", ""},
        {"only line feeds", "\n\n\n"},
        {"one line, no newline", "solo"},
        {"invalid UTF-8 kept as bytes", "ok\n\xff\xfe bad\n\xc3\n"},
        {"CRLF", "a\r\nb\r\nc\r\n"},
        {"lines longer than a block", long_line + "\n" + long_line + "y\n" + long_line + "z"},
        {"many short lines across blocks",
         [] {
             // The numbers 0 to 29999, one per line. A count of 20000 must start at "10000",
             // leaving 120,000 bytes to return, so the search for the start has to go back over
             // many blocks.
             std::string s;
             for (int i = 0; i < 30000; ++i) s += std::to_string(i) + "\n";
             return s;
         }()},
    };
    for (const auto& c : cases) {
        const std::string path = home.path() + "/f.log";
        test::write_file(path, c.content);
        // Zero must give empty text, and a count above the number of lines must give the whole
        // file.
        for (std::uint64_t n : {0, 1, 2, 3, 5, 100, 20000}) {
            const auto expected = test::run_shell("tail -n " + std::to_string(n) + " -- '" + path + "'").out;
            auto got = tail(path, n);
            ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
            EXPECT_EQ(*got, expected) << c.name << ", n=" << n;
        }
    }
    // A missing file is an error, unlike the empty file above, which succeeds with empty text.
    EXPECT_FALSE(tail(home.path() + "/missing.log", 10).ok());
}

}  // namespace
}  // namespace ravlin::files
