// The runner's command line as a user types it.
#include <gtest/gtest.h>

#include "run_command.h"

using korvtest::runCommand;

TEST(RunnerCommandLine, UnknownSubCommandIsAUsageError) {
    auto r = runCommand({korvtest::korvsimPath(), "frobnicate"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("usage"), std::string::npos) << r.err;
}
