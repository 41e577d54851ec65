// Concurrent changes from separate `ravlin-manager call` processes.
#include <gtest/gtest.h>

#include "commands/config/env_file.h"
#include "commands/config/paths.h"
#include "support/temp_home.h"

namespace ravlin::config {
namespace {

using test::TempHome;

TEST(Concurrency, FiftyParallelProcessesAllSurvive) {
    TempHome home;
    // Each background process rewrites the whole file, so an unlocked one would drop its
    // neighbours' lines. A bare `wait` returns 0 even when calls failed, so the reads below are
    // what detect a lost update.
    std::string script =
        "for i in $(seq 0 49); do '" + test::manager_bin() +
        "' call save_env_value \"{\\\"key\\\":\\\"K$i\\\",\\\"value\\\":\\\"v$i\\\"}\" >/dev/null 2>&1 & done; wait";
    ASSERT_EQ(test::run_shell(script).status, 0);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(read_env_value(get_env_path(), "K" + std::to_string(i)), "v" + std::to_string(i));
}

}  // namespace
}  // namespace ravlin::config
