#pragma once
// A throw-away HOME whose nvm default folder (first on the extended search
// path) receives the stand-in programs, and a platform name chosen per test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "support/standins/standins.h"
#include "support/temp_home.h"
#include "utils/shell/platform.h"

namespace ravlin::test {

// Puts `dir` (alone, or in front) on the manager's own PATH for one test:
// the Windows runners and the terminal launcher use that PATH, not the
// extended one.
class PathGuard : public ScopedPath {
public:
    PathGuard(const std::string& dir, bool alone) : ScopedPath(alone ? dir : path_with_front(dir)) {}
};

class ToolchainTest : public ::testing::Test {
protected:
    void SetUp() override { shell::set_os_name_for_tests("linux"); }
    void TearDown() override { shell::set_os_name_for_tests(std::nullopt); }

    void platform(const char* name) { shell::set_os_name_for_tests(std::string(name)); }

    // A small /bin/sh program in the stand-in folder, for behaviour the
    // data-driven stand-in does not have.
    std::string shell_tool(const std::string& name, const std::string& body) {
        const std::string path = bin + "/" + name;
        write_file(path, "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0755);
        return path;
    }

    TempHome home;
    std::string bin = nvm_default_bin(home.path());
};

}  // namespace ravlin::test
