#include "utils/shell/discovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "support/standins/standins.h"
#include "support/temp_home.h"
#include "utils/shell/runners.h"

namespace ravlin::shell {
namespace {

using test::Reply;
using test::ScopedPath;
using test::Standin;
using test::TempHome;

// Empty pieces are kept: "a::b" gives "a", "" and "b", and an empty string gives one empty piece.
// A stray separator in the search path therefore shows up in the comparisons.
std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        auto colon = s.find(':', start);
        // Without a further colon, npos as the length takes the rest of the string.
        out.push_back(s.substr(start, colon == std::string::npos ? colon : colon - start));
        if (colon == std::string::npos) return out;
        start = colon + 1;
    }
}

void make_dir(const std::string& p) { std::filesystem::create_directories(p); }

TEST(ExtendedPath, FullOrderWithoutVersionManagers) {
    TempHome home;
    const std::string h = home.path();
    // The entry with a space has to come back as one entry, and both entries of PATH belong after
    // the built-in folders.
    ScopedPath path("/sbin:/custom bin");
    // Nothing exists below this home, yet the pinned nvm versions and the other tool folders are
    // listed: those entries do not depend on the folder being there.
    const std::vector<std::string> expected{"/opt/homebrew/bin",
                                            "/usr/local/bin",
                                            "/usr/bin",
                                            "/bin",
                                            h + "/.nvm/versions/node/v22.22.0/bin",
                                            h + "/.nvm/versions/node/v22.12.0/bin",
                                            h + "/.nvm/versions/node/v22.11.0/bin",
                                            h + "/.nvm/versions/node/v22.0.0/bin",
                                            h + "/.nvm/versions/node/v23.0.0/bin",
                                            h + "/.fnm/aliases/default/bin",
                                            h + "/.volta/bin",
                                            h + "/.asdf/shims",
                                            h + "/.local/share/mise/shims",
                                            "/sbin",
                                            "/custom bin"};
    EXPECT_EQ(split(get_extended_path()), expected);
}

TEST(ExtendedPath, EmptyOrUnsetPathAddsNothing) {
    TempHome home;
    // The cast gives both list elements the same type; a bare nullptr beside a string literal
    // would not compile here.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        ScopedPath path(value);
        // Had the empty value been appended, the last piece would be "" and not the mise folder.
        EXPECT_EQ(split(get_extended_path()).back(), home.path() + "/.local/share/mise/shims");
    }
}

TEST(ExtendedPath, NvmDefaultAliasWithAndWithoutV) {
    struct Case {
        const char* content;
        const char* dir;
    } cases[] = {{"22.12.0\n", "v22.12.0"}, {"v22.12.0", "v22.12.0"}, {"  v20.1.0 \r\n", "v20.1.0"}};
    for (const auto& c : cases) {
        // A new home for each case keeps the alias file of one case from reaching the next.
        TempHome home;
        test::write_file(home.path() + "/.nvm/alias/default", c.content);
        const std::string bin = home.path() + "/.nvm/versions/node/" + c.dir + "/bin";
        // The alias folder goes before even the system folders on the search path. In the
        // candidate lists it comes after the fixed entries, four for ravlin and three for node,
        // hence the indexes 4 and 3 below.
        EXPECT_EQ(split(get_extended_path()).front(), bin) << c.content;
        EXPECT_EQ(ravlin_candidates().at(4), bin + "/ravlin") << c.content;
        EXPECT_EQ(node_candidates().at(3), bin + "/node") << c.content;
    }
}

TEST(ExtendedPath, BlankOrNonTextAliasFileIsNoDefault) {
    // Blank, and not UTF-8 (a file that cannot be read as text).
    for (const char* content : {" \n", "22.12.0\xff\n"}) {
        TempHome home;
        // The byte 0xff never occurs in valid UTF-8, so the whole file is refused and the readable
        // "22.12.0" before it is not used.
        test::write_file(home.path() + "/.nvm/alias/default", content);
        EXPECT_EQ(split(get_extended_path()).front(), "/opt/homebrew/bin") << content;
        // With no default alias, the first pinned version moves up into the place the alias would
        // have had.
        EXPECT_EQ(ravlin_candidates().at(4), home.path() + "/.nvm/versions/node/v22.22.0/bin/ravlin") << content;
        EXPECT_EQ(node_candidates().at(3), home.path() + "/.nvm/versions/node/v22.22.0/bin/node") << content;
    }
}

TEST(ExtendedPath, InstalledVersionsListedInDescendingByteOrder) {
    TempHome home;
    const std::string base = home.path() + "/.nvm/versions/node/";
    for (const char* v : {"v20.1.0", "v22.12.0", "v9.0.0"}) make_dir(base + v + "/bin");
    make_dir(base + "v18.0.0");  // no bin folder: not listed
    const auto dirs = split(get_extended_path());
    // The four system folders hold positions 0 to 3, so the three installed versions are at 4 to
    // 6.
    const std::vector<std::string> listing(dirs.begin() + 4, dirs.begin() + 7);
    // The names are compared as text, not as version numbers: '9' is greater than '2', so v9.0.0
    // leads, and v22.12.0 precedes v20.1.0 because '2' is greater than '0' in the second digit.
    EXPECT_EQ(listing, (std::vector<std::string>{base + "v9.0.0/bin", base + "v22.12.0/bin", base + "v20.1.0/bin"}));
    EXPECT_EQ(dirs.at(7), base + "v22.22.0/bin");  // the pinned versions follow

    // Only folders holding the file itself are ravlin candidates.
    test::write_file(base + "v22.12.0/bin/ravlin", "");
    // The files are empty and not made executable, as a candidate only has to exist. v20.1.0 has a
    // bin folder but no ravlin in it, so it drops out and the pinned v22.22.0 follows at index 6.
    test::write_file(base + "v9.0.0/bin/ravlin", "");
    const auto c = ravlin_candidates();
    EXPECT_EQ(c.at(4), base + "v9.0.0/bin/ravlin");
    EXPECT_EQ(c.at(5), base + "v22.12.0/bin/ravlin");
    EXPECT_EQ(c.at(6), base + "v22.22.0/bin/ravlin");
}

TEST(Candidates, SystemFoldersOrderDiffersBetweenRavlinAndNode) {
    TempHome home;
    const auto r = ravlin_candidates();
    const auto n = node_candidates();
    // The first two entries are swapped between the tools: ravlin looks in /usr/local/bin first,
    // node in /opt/homebrew/bin.
    EXPECT_EQ(std::vector<std::string>(r.begin(), r.begin() + 4),
              (std::vector<std::string>{"/usr/local/bin/ravlin", "/opt/homebrew/bin/ravlin", "/usr/bin/ravlin",
                                        home.path() + "/.npm-global/bin/ravlin"}));
    EXPECT_EQ(std::vector<std::string>(n.begin(), n.begin() + 3),
              (std::vector<std::string>{"/opt/homebrew/bin/node", "/usr/local/bin/node", "/usr/bin/node"}));
    const std::string h = home.path();
    // Counting from the end skips the nvm entries in the middle, so this check does not depend on
    // how many there are.
    EXPECT_EQ(std::vector<std::string>(r.end() - 8, r.end()),
              (std::vector<std::string>{h + "/.fnm/aliases/default/bin/ravlin", h + "/.volta/bin/ravlin",
                                        h + "/.pnpm/bin/ravlin", h + "/Library/pnpm/ravlin", h + "/.asdf/shims/ravlin",
                                        h + "/.local/share/mise/shims/ravlin", h + "/.yarn/bin/ravlin",
                                        h + "/.config/yarn/global/node_modules/.bin/ravlin"}));
    // Node has no pnpm or yarn entries, which leaves four where ravlin has eight.
    EXPECT_EQ(std::vector<std::string>(n.end() - 4, n.end()),
              (std::vector<std::string>{h + "/.fnm/aliases/default/bin/node", h + "/.volta/bin/node",
                                        h + "/.asdf/shims/node", h + "/.local/share/mise/shims/node"}));
}

class FindRavlin : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& c : ravlin_candidates())
            if (c.rfind("/usr/", 0) == 0 || c.rfind("/opt/", 0) == 0)
                if (test::exists(c)) GTEST_SKIP() << "a real ravlin is installed at " << c;
    }
    TempHome home;
};

TEST_F(FindRavlin, NvmDefaultFolder) {
    Standin ravlin(test::nvm_default_bin(home.path()), "ravlin");
    EXPECT_EQ(find_ravlin_path(), ravlin.path());
}

TEST_F(FindRavlin, DanglingLinkIsPassedOverFolderCounts) {
    const std::string npm_global = home.path() + "/.npm-global/bin/ravlin";
    make_dir(home.path() + "/.npm-global/bin");
    // The target is never created. Following the link therefore finds nothing, and the search has
    // to go on to the Volta folder, which is later in the list.
    std::filesystem::create_symlink(home.path() + "/gone", npm_global);
    Standin volta(home.path() + "/.volta/bin", "ravlin");
    EXPECT_EQ(find_ravlin_path(), volta.path());
    // The link itself still occupies the name, so it must go before a folder can be made there.
    std::filesystem::remove(npm_global);
    make_dir(npm_global);  // exists: no executability test is made
    EXPECT_EQ(find_ravlin_path(), npm_global);
}

TEST_F(FindRavlin, BareNameThroughOwnSearchPath) {
    const std::string dir = home.path() + "/elsewhere";
    Standin ravlin(dir, "ravlin");
    ScopedPath path((dir + ":" + std::getenv("PATH")).c_str());
    // The folder is no candidate, and the answer is the bare name rather than the full path,
    // leaving it to PATH to resolve it again when the program is run.
    EXPECT_EQ(find_ravlin_path(), "ravlin");
}

TEST_F(FindRavlin, ShellProfileLookup) {
    // A start-up file that makes `which` print a path outside every candidate.
    Standin ravlin(home.path() + "/hidden", "ravlin");
    test::write_file(home.path() + "/.bashrc", "which() { echo \"" + ravlin.path() + "\"; }\n");
    EXPECT_EQ(find_ravlin_path(), ravlin.path());

    // The shell now prints a path where no file exists, so the lookup must check the printed path
    // before returning it.
    test::write_file(home.path() + "/.bashrc", "which() { echo \"" + home.path() + "/missing/ravlin\"; }\n");
    EXPECT_EQ(find_ravlin_path(), std::nullopt);

    // Here the lookup command itself fails and prints nothing.
    test::write_file(home.path() + "/.bashrc", "which() { return 1; }\n");
    EXPECT_EQ(find_ravlin_path(), std::nullopt);
}

TEST_F(FindRavlin, ZshrcWinsOverBashrc) {
    Standin a(home.path() + "/a", "ravlin"), b(home.path() + "/b", "ravlin");
    test::write_file(home.path() + "/.zshrc", "which() { echo \"" + a.path() + "\"; }\n");
    test::write_file(home.path() + "/.bashrc", "which() { echo \"" + b.path() + "\"; }\n");
    // Both start-up files name a program that exists, so the result reveals which file was used.
    EXPECT_EQ(find_ravlin_path(), a.path());
}

TEST(FindNode, NvmDefaultBeforeSystemNode) {
    TempHome home;
    Standin node(test::nvm_default_bin(home.path()), "node");
    node.on({"--version"}, Reply{.out = "v22.12.0\n"});
    EXPECT_EQ(find_node_version(), "v22.12.0");
}

TEST(FindNode, EmptyVersionTextIsStillAResult) {
    TempHome home;
    Standin node(test::nvm_default_bin(home.path()), "node");
    node.on({"--version"}, Reply{.out = "  \n"});
    // The blanks are trimmed away, leaving an empty string. Comparing with an optional that holds
    // "" tells this apart from nullopt, which would mean no node was found.
    EXPECT_EQ(find_node_version(), std::optional<std::string>(""));
}

TEST(RunWithPath, FindsProgramsInVersionManagerFolders) {
    // A program only in ~/.volta/bin is run because that folder is on the
    // extended search path given to the child.
    TempHome home;
    Standin tool(home.path() + "/.volta/bin", "volta-only-tool");
    tool.on({"--version"}, Reply{.out = "v22.1.0\n"});
    EXPECT_EQ(run_with_path("volta-only-tool", "--version").value(), "v22.1.0");
}

}  // namespace
}  // namespace ravlin::shell
