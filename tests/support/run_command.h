// Runs a host program (the runner, the image tools) the way a user types it and collects what it
// printed and how it ended, for the command-line tests.
#pragma once

#include <string>
#include <vector>

namespace korvtest {

struct CommandResult {
    int exitCode = -1;       // the exit status, or 128 + signal when a signal ended it
    std::string out;         // standard output
    std::string err;         // standard error
};

// Runs `argv` (argv[0] a path) with `input` on standard input, waiting at most `timeoutSec`
// seconds (the child is killed after that and exitCode is 128 + SIGKILL).
CommandResult runCommand(const std::vector<std::string>& argv, const std::string& input = {},
                         int timeoutSec = 120);

// Paths of the host programs of this build.
inline std::string korvsimPath() { return KORVSIM_BIN; }
inline std::string toolPath(const std::string& name) { return std::string(KORV_TOOLS_BIN_DIR) + "/" + name; }
inline std::string fwPath(const std::string& rel) { return std::string(KORV_FW_DIR) + "/" + rel; }

}  // namespace korvtest
