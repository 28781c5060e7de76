// What the runner's command-line tests share: a folder of their own, a device programmed once
// by the runner itself, and the runner run as a user types it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "run_command.h"

namespace runnertest {

inline std::string scratch(const std::string& name) {
  static const std::string dir = [] {
    std::string d = ::testing::TempDir() + "korvsim_cli_" + std::to_string(getpid());
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir + "/" + name;
}

inline std::string programmer() { return korvtest::fwPath("ssp/fwprog/korv_fwprog.elf"); }
inline std::string testImage() { return korvtest::fwPath("korvsoc_testimg.elf"); }

// The runner with `args`, its stdout and stderr together in `all`.
struct Outcome : korvtest::CommandResult {
  std::string all;
};
inline Outcome korvsim(std::vector<std::string> args, const std::string& input = {}, int timeoutSec = 120) {
  args.insert(args.begin(), korvtest::korvsimPath());
  Outcome r;
  static_cast<korvtest::CommandResult&>(r) = korvtest::runCommand(args, input, timeoutSec);
  r.all = r.out + r.err;
  return r;
}

inline std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A device the programmer wrote (no faults), made once; each test works on its own copy.
inline std::string programmedCopy(const std::string& name) {
  static const std::string master = [] {
    const std::string img = scratch("programmed.img");
    Outcome r = korvsim({"program", programmer(), "--nand", img, "--fresh"});
    EXPECT_EQ(r.exitCode, 0) << r.all;
    return img;
  }();
  const std::string copy = scratch(name);
  std::filesystem::copy_file(master, copy, std::filesystem::copy_options::overwrite_existing);
  return copy;
}

// A boot that counts as trained (the training record's marker kept in the DDR scratch register
// by a soft reset): straight to the autoboot window.
inline std::vector<std::string> trainedBoot(const std::string& image) {
  return {"boot", image, "--soft-reset", "--scratch", "0x4B524F56"};
}

inline size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) n++;
  return n;
}

}  // namespace runnertest
