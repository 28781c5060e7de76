// korvsim boot shows the DRAM settings the training chose, per lane, against the eye the model was
// given: on a freshly programmed device the full training runs (two chip soft resets) and the view
// follows each reset and the end; an eye moved by --set is where the chosen values land, an eye
// with nothing in it shows every read of that lane failing.
#include <gtest/gtest.h>

#include "runner_util.h"

#include <regex>

using korvtest::korvsimPath;
using korvtest::runCommand;

namespace {

struct EyeCase {
  const char* name;
  std::vector<std::string> sets;        // --set KEY=VALUE
  const char* scratch;                  // the last view's scratch word and its meaning
  std::vector<std::string> lines;       // lines the last view holds (regular expressions)
  size_t views;                         // views printed: one a soft reset, one at the end
};
void PrintTo(const EyeCase& c, std::ostream* os) { *os << c.name; }

class TrainingView : public ::testing::TestWithParam<EyeCase> {};

TEST_P(TrainingView, ChosenValuesAgainstTheEye) {
  const EyeCase& c = GetParam();
  std::vector<std::string> argv = {korvsimPath(), "boot", runnertest::programmedCopy(std::string("view_") + c.name + ".img")};
  for (const auto& s : c.sets) argv.insert(argv.end(), {"--set", s});
  auto r = runCommand(argv, {}, 300);
  ASSERT_NE(r.exitCode, 134) << r.err;
  const std::string head = "korvsim: DRAM settings per lane against the eye (scratch ";
  size_t views = 0, last = std::string::npos;
  for (size_t p = 0; (p = r.err.find(head, p)) != std::string::npos; p++) {
    views++;
    last = p;
  }
  EXPECT_EQ(views, c.views) << r.err;
  ASSERT_NE(last, std::string::npos) << r.err;
  const std::string view = r.err.substr(last);
  EXPECT_EQ(view.substr(head.size(), view.find('\n') - head.size()), std::string(c.scratch) + ")") << view;
  for (const auto& want : c.lines) {
    std::regex re("(^|\n)" + want + "\n");
    EXPECT_TRUE(std::regex_search(view, re)) << "no line " << want << " in\n" << view;
  }
}

// A line of the view: lane, direction, then the fields.
const std::string kPass = "   pass";

INSTANTIATE_TEST_SUITE_P(
    Eyes, TrainingView,
    ::testing::Values(
        EyeCase{"DefaultEyeTrainedAtTheCentres",
                {},
                "0x4B524F56: trained",
                {"  lane 0 read  delay   6 \\[---\\^---\\] 3\\.\\.9   DLL  32 \\[------\\^------\\] 26\\.\\.38   Vref  24 \\[[-*^]+\\] 8\\.\\.36" + kPass,
                 "  lane 3 read  delay   9 \\[---\\^---\\] 6\\.\\.12   DLL  35 \\[------\\^------\\] 29\\.\\.41 .*" + kPass,
                 "  lane 0 write delay  32 \\[--------\\^--------\\] 24\\.\\.40 .*" + kPass,
                 "  lane 3 write delay  38 \\[--------\\^--------\\] 30\\.\\.46 .*" + kPass},
                3},
        EyeCase{"MovedEyesMoveTheChosenValues",
                {"ddr.eye.1.read_delay=2:4", "ddr.eye.3.write_delay=50:60"},
                "0x4B524F56: trained",
                {"  lane 1 read  delay   3 \\[-\\^-\\] 2\\.\\.4 .*" + kPass,
                 "  lane 3 write delay  55 \\[-----\\^-----\\] 50\\.\\.60 .*" + kPass},
                3},
        EyeCase{"EmptyEyeFailsTheLane",
                {"ddr.eye.2.dll=none"},
                "0x00000000: no training yet (or a routine found no window)",
                {"  lane 2 read  delay  +[0-9]+ .*DLL  +[0-9]+ \\(no eye: nothing passes\\) .*   FAIL"},
                1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
