// korvsim program with a package folder made by korv_mkpkg: the folder's images, not the package
// the programmer was linked with, end up on the flash, the device boots from them, and the result
// block names each partition's outcome. Refusals of what cannot be a package or its programmer.
#include <gtest/gtest.h>

#include "models/nand_chip.h"
#include "run_command.h"

#include "KorvFwImg_Header.h"
#include "KorvNVM_Partition.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using korvtest::fwPath;
using korvtest::korvsimPath;
using korvtest::runCommand;
using korvtest::toolPath;

namespace {

// The partition tables give block numbers while the chip is read by page, so every address below
// is multiplied by 64.
constexpr uint32_t kPagesPerBlk = 64, kPageSize = 2048;

// Stream buffer iterators copy every byte, whitespace included. A file that cannot be opened gives
// an empty vector, which the caller's size check catches.
std::vector<uint8_t> readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test gets a folder of its own, named by process and test, with the package and the device
// image inside it.
class ProgramPackage : public ::testing::Test {
protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("korv_pkg_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    // The name of a parameterised test contains a slash, so the path can be more than one level
    // deep and the parent folders have to be created too.
    fs::create_directories(dir);
    // Only named here, like the image: the folder appears when makePackage runs, the image when
    // the programmer saves it.
    pkg = dir / "pkg";
    image = (dir / "nand.img").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  // A user's package: this build's bootstrap, bootloader and stand-ins, the demo device tree, and
  // a kernel body of their own (another size and content than the linked package's).
  korvtest::CommandResult makePackage(bool withDtb = true) {
    const std::string b = fwPath("bootloader/");
    std::vector<std::string> argv = {toolPath("korv_mkpkg"), "-o", pkg.string(), "--version", "3.1", "--date",
                                     "2026-12-24",
                                     "bst=" + b + "korv_bootstrap.bin,mem=0xFFFF0000,flag=1",
                                     "bld=" + b + "korv_bootloader.bin,mem=0x10000000,flag=1",
                                     "atf=" + b + "korv_atf_stub.bin,mem=0x400000,flag=1",
                                     "sys=" + b + "korv_sys_stub.bin,mem=0x20000,flag=9",
                                     "lnx=gen:300000:77,mem=0x280000,flag=9"};
    // Left out on request, to provoke the kernel's failure in the second test.
    if (withDtb) argv.push_back("dtb=" + fwPath("ssp/fwprog/package/korvcam_demo.dtb") + ",mem=0x200000,flag=1");
    return runCommand(argv);
  }
  // Programs the package onto a fresh device; extra options go at the end.
  korvtest::CommandResult program(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {korvsimPath(), "program", pkg.string(), "--nand", image, "--fresh"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return runCommand(argv, {}, 300);
  }

  fs::path dir, pkg;
  std::string image;
};

TEST_F(ProgramPackage, FolderImagesAreWhatTheFlashHoldsAndTheDeviceBoots) {
  ASSERT_EQ(makePackage().exitCode, 0);
  // A KIND.img the folder's description does not name (left from another package) is not taken.
  fs::copy_file(pkg / "lnx.img", pkg / "rfs.img");
  auto r = program();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("- Program Terminated: SUCCESS -"), std::string::npos) << r.out;
  // The low part of the flag word is the size: 0x49500 is 300288, the 300000-byte kernel body with
  // its header and padding.
  EXPECT_NE(r.err.find("Flag[ 9] 0x00049500  LINUX_Kernel     ok, image region 300288 bytes"), std::string::npos) << r.err;
  // The stray rfs.img must not count, so the partition is reported as absent although a file of
  // that name lies in the folder.
  EXPECT_NE(r.err.find("Flag[10] 0x00000000  LINUX_RFS        not in the package"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Flag[ 2] 0x00000000  FW_UPDATER       not in the package"), std::string::npos) << r.err;

  // The flash: each partition's table entry and first page are the folder's image.
  korvsim::NandChip chip;
  // Reads the saved device directly, so the checks do not depend on what the programmer reported.
  chip.load(image);
  KORV_SYS_PARTITION_TABLE_s sys;
  // Page 2 of block 0 holds the system table. It has to be read first, because it gives the block
  // of the user table.
  std::memcpy(&sys, chip.mainData(2).data(), sizeof sys);
  KORV_USER_PARTITION_TABLE_s user;
  std::memcpy(&user, chip.mainData(sys.BlkAddrUserPTB * kPagesPerBlk).data(), sizeof user);
  // The entries are references into sys and user, which must stay alive and unchanged while the
  // loop runs.
  struct Part {
    const char* kind;
    const KORV_PARTITION_ENTRY_s& entry;
  } parts[] = {{"bst", sys.Entry[KORV_SYS_PARTITION_BOOTSTRAP]},
               {"bld", sys.Entry[KORV_SYS_PARTITION_BOOTLOADER]},
               {"atf", sys.Entry[KORV_SYS_PARTITION_ARM_TRUST_FW]},
               {"sys", user.Entry[KORV_USER_PARTITION_SYS_SOFTWARE]},
               {"lnx", user.Entry[KORV_USER_PARTITION_LINUX_KERNEL]}};
  for (const Part& p : parts) {
    SCOPED_TRACE(p.kind);
    auto img = readFile(pkg / (std::string(p.kind) + ".img"));
    // Fatal, because the header is copied from the first 256 bytes and the body is read from
    // behind them.
    ASSERT_GT(img.size(), 256u);
    KORV_IMG_HEADER h;
    std::memcpy(&h, img.data(), sizeof h);
    EXPECT_EQ(p.entry.ImageCRC32, h.Crc32);
    EXPECT_EQ(p.entry.ActualByteSize, h.ImgLen);
    EXPECT_EQ(p.entry.RamLoadAddr, h.MemAddr);
    auto page = chip.mainData(p.entry.StartBlkAddr * kPagesPerBlk);
    // Compares one page at most: a shorter body is compared over its own length only, since the
    // rest of the page is not part of it.
    size_t n = std::min<size_t>(kPageSize, h.ImgLen);
    // The body starts at offset 256. The header itself is not at the start of the partition; its
    // CRC, length and load address are found in the table entry instead.
    EXPECT_EQ(std::memcmp(page.data(), img.data() + 256, n), 0) << "the partition's first page is not the body";
  }
  // All ones is the CRC field of an entry that was not programmed.
  EXPECT_EQ(user.Entry[KORV_USER_PARTITION_LINUX_ROOT_FS].ImageCRC32, 0xFFFFFFFFu) << "a stale rfs.img was programmed";

  // The device boots from what was programmed: the bootloader's banner and its shell.
  r = runCommand({korvsimPath(), "boot", image, "--soft-reset", "--scratch", "0x4B524F56", "--prompt",
                  "# iDSP   freq: ", "--send", "", "--prompt", "krvboot> ", "--send", "poweroff"},
                 {}, 300);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("# 64-bit Boot-Up Success"), std::string::npos) << r.out;
  // The command right behind the prompt shows that the shell took the input that was sent.
  EXPECT_NE(r.out.find("krvboot> poweroff"), std::string::npos) << r.out;
}

TEST_F(ProgramPackage, FailedPartitionIsNamedWithItsCodeAndTheRunFails) {
  // Without a device tree the programmer cannot place the kernel's: LINUX_Kernel fails with -1.
  ASSERT_EQ(makePackage(false).exitCode, 0);
  auto r = program({"--programmer", fwPath("ssp/fwprog/korv_fwprog.elf")});
  // The run took place and failed, so the status is 1; 2 is kept for refusals before the run.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out.find("Program Terminated: SUCCESS"), std::string::npos) << r.out;
  // The word differs from the successful 0x00049500 in the top byte only, which carries the
  // failure; the size below it is still 300288.
  EXPECT_NE(r.err.find("Flag[ 9] 0x01049500  LINUX_Kernel     -1 wrong magic, no good block or another failure, "
                       "image region 300288 bytes"),
            std::string::npos) << r.err;
  // One failed partition does not spoil the report of the others: the bootstrap is still ok.
  EXPECT_NE(r.err.find("Flag[ 0] 0x00001100  BOOTSTRAP        ok"), std::string::npos) << r.err;
}

struct PackageRefusal {
  const char* name;
  // {FW} is expanded as well, to the firmware folder.
  std::vector<std::string> args;   // after "program"; {PKG} the package folder, {DIR} the test folder
  // Given without the leading "korvsim program: ", which the test adds; the placeholders work here
  // too.
  const char* firstLine;
};
void PrintTo(const PackageRefusal& c, std::ostream* os) { *os << c.name; }

// Takes the parameter through WithParamInterface, because TestWithParam would bring in a second
// testing::Test base beside the one from ProgramPackage.
class ProgramPackageRefuses : public ProgramPackage, public ::testing::WithParamInterface<PackageRefusal> {};

TEST_P(ProgramPackageRefuses, UsageErrorBeforeTheRunAndTheImageUntouched) {
  // A valid package is built for every row, so a refusal can only come from what the row itself
  // gets wrong.
  ASSERT_EQ(makePackage().exitCode, 0);
  fs::create_directories(dir / "empty");
  const auto& c = GetParam();
  auto expand = [&](std::string a) {
    for (auto [k, v] : {std::pair<std::string, std::string>{"{PKG}", pkg.string()}, {"{DIR}", dir.string()},
                        {"{FW}", fwPath("")}}) {
      // Repeats until the key is gone, because a text may hold it twice, as the first row's
      // message does with {DIR}. A replacement must therefore not contain its own key, or the loop
      // would not end.
      for (size_t p; (p = a.find(k)) != std::string::npos;) a.replace(p, k.size(), v);
    }
    return a;
  };
  std::vector<std::string> argv = {korvsimPath(), "program"};
  for (const auto& a : c.args) argv.push_back(expand(a));
  // Added to every row, so that a run that was wrongly accepted would have an image to write.
  argv.insert(argv.end(), {"--nand", image, "--fresh"});
  auto r = runCommand(argv);
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "korvsim program: " + expand(c.firstLine));
  // Nothing in the fixture creates this file, so finding it would mean the refusal came too late.
  EXPECT_FALSE(fs::exists(image));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramPackageRefuses,
    ::testing::Values(
        PackageRefusal{"FolderWithoutDescription", {"{DIR}/empty"},
                       "{DIR}/empty is no package folder: it has no korv_fwprog_package.h (korv_mkpkg -o {DIR}/empty writes one)"},
        PackageRefusal{"RawBinaryForAFolder", {"{PKG}", "--programmer", "{FW}ssp/fwprog/korv_fwprog.bin"},
                       "a package folder goes into the programmer's ELF (its symbols name the package bounds), not "
                       "{FW}ssp/fwprog/korv_fwprog.bin"},
        PackageRefusal{"ProgrammerWithoutPackageBounds", {"{PKG}", "--programmer", "{FW}korvsoc_testimg.elf"},
                       "the programmer has no package bounds (begin_bst_image): give the flash programmer's ELF with "
                       "--programmer"},
        PackageRefusal{"ProgrammerWithAProgrammer", {"{FW}ssp/fwprog/korv_fwprog.elf", "--programmer", "{FW}ssp/fwprog/korv_fwprog.elf"},
                       "--programmer goes with a package folder; {FW}ssp/fwprog/korv_fwprog.elf is a programmer itself"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
