// korvsim nand on a device the programmer wrote with two factory-bad blocks: the bad-block map and
// both partition tables as it prints them are what the flash layer itself reads from the image
// (the library's table initialisation run on the same image); a page's spare area, an erase and
// the raw export; the refusals.
#include <gtest/gtest.h>

#include "../flash/flash_fixture.h"
#include "run_command.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;
using korvtest::korvsimPath;
using korvtest::runCommand;

namespace {

// Handed to the programmer as --bad options and used again to work out the bad column of the
// partition view. Several tests also spell out 5 and 300, so a change here has to be made there
// too.
const uint32_t kBad[] = {5, 300};   // factory-bad: 5 inside FW_UPDATER, 300 inside SYS_DATA

// The process ID keeps two test processes apart, while every call within one process gives the
// same path.
std::string imagePath() { return (fs::temp_directory_path() / ("korv_nand_view_" + std::to_string(::getpid()) + ".img")).string(); }

// The device is programmed once for the whole suite and then shared, so a test must not change the
// image; the erase test works on a copy.
class NandView : public flashtest::FlashTest {
protected:
  static void SetUpTestSuite() {
    std::vector<std::string> argv = {korvsimPath(), "program", korvtest::fwPath("ssp/fwprog/korv_fwprog.elf"),
                                     "--nand", imagePath(), "--fresh"};
    // Gives one option per block: --bad 5 --bad 300.
    for (uint32_t b : kBad) argv.insert(argv.end(), {"--bad", std::to_string(b)});
    auto r = runCommand(argv, {}, 300);
    // The outcome is kept for SetUp, which fails each test if the image was not written; the
    // runner's own message is printed here, once.
    programmed = r.exitCode == 0;
    if (!programmed) std::fprintf(stderr, "%s\n", r.err.c_str());
  }
  static void TearDownTestSuite() { fs::remove(imagePath()); }

  // A fatal failure in SetUp makes gtest skip the test body, so no test reads an image that is
  // missing.
  void SetUp() override {
    ASSERT_TRUE(programmed) << "the programmer did not write the image";
    // The library's reading of the same image: tables and bad-block table into the RAM window.
    chip().load(imagePath());
    // The RAM is filled before the library is brought up and reads its tables, so what sysTable(),
    // userTable() and bbtImage() give later comes from this image and not from older contents.
    m.fillMem(0, 0, 0x3400);
    bringUp();
    ASSERT_EQ(callInt("KorvRTSL_NandInitPtbBbt"), 0);
  }

  // Puts the program, the word nand and the image in front of the view: nand({"dump", "2"}) runs
  // korvsim nand IMAGE dump 2. Pass the second argument to work on another image than the shared
  // one.
  static korvtest::CommandResult nand(std::vector<std::string> args, const std::string& image = imagePath()) {
    args.insert(args.begin(), {korvsimPath(), "nand", image});
    return runCommand(args);
  }

  // The mark is a two-bit value and the mask keeps the index within the four names; 3 is a good
  // block, which the map test relies on.
  static const char* markName(int mark) {
    static const char* names[] = {"factory-bad", "runtime-bad", "reserved", "good"};
    return names[mark & 3];
  }

  static bool programmed;
};
bool NandView::programmed = false;

TEST_F(NandView, BadBlockMapIsTheLibrarysTable) {
  auto r = nand({"bad"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto bbt = bbtImage();
  const auto user = userTable();
  // Every block the library's table does not count as good, and both table blocks, one row each.
  std::map<uint32_t, std::string> want;
  for (uint32_t b = 0; b < flashtest::kBlocks; b++)
    if (markIn(bbt, b) != 3) want[b] = markName(markIn(bbt, b));
  // Set after the loop, so the expected row of a table block is good whatever the loop stored for
  // it.
  want[uint32_t(user.NAND_BlkAddrPrimaryBBT)] = "good";
  want[uint32_t(user.NAND_BlkAddrMirrorBBT)] = "good";
  // Two factory-bad blocks and two table blocks. Four entries also prove that the table blocks
  // differ from each other and from the bad ones.
  ASSERT_EQ(want.size(), 4u);
  EXPECT_EQ(want[5], "factory-bad");
  EXPECT_EQ(want[300], "factory-bad");

  std::map<uint32_t, std::string> got;
  // Columns are the block, bad or a dash, the primary copy's state and the mirror's state.
  // Headings and summary lines do not match and are skipped.
  std::regex row(R"(^ *(\d+)  (bad|-) +(\S+) +(\S+)(.*)$)");
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    std::smatch mt;
    if (!std::regex_match(line, mt, row)) continue;
    uint32_t b = std::stoul(mt[1]);
    got[b] = mt[3];
    EXPECT_EQ(mt[4], mt[3]) << "primary and mirror differ for block " << b;
    EXPECT_EQ(mt[2] == "bad", b == 5 || b == 300) << line;
  }
  // Comparing whole maps catches a missing row as well as one too many.
  EXPECT_EQ(got, want) << r.out;
  EXPECT_NE(r.out.find("primary copy: block " + std::to_string(user.NAND_BlkAddrPrimaryBBT) + ", signature byte 0x42"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("mirror copy: block " + std::to_string(user.NAND_BlkAddrMirrorBBT) + ", signature byte 0x33"),
            std::string::npos) << r.out;
  // The line breaks are part of the match, so a further block after 300 would fail it.
  EXPECT_NE(r.out.find("factory bad: 5 300\nruntime bad: none\n"), std::string::npos) << r.out;
}

TEST_F(NandView, BothPartitionTablesAsTheLibraryReadsThem) {
  auto r = nand({"parts"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto sys = sysTable();
  const auto user = userTable();
  // Rows of the system table first, then of the user table, in ID order.
  std::vector<KORV_PARTITION_ENTRY_s> entries(std::begin(sys.Entry), std::end(sys.Entry));
  entries.insert(entries.end(), std::begin(user.Entry), std::end(user.Entry));
  // Groups: 1 ID, 2 name, 3 first block, 5 block count, 6 bad blocks, 7 span in bytes, 8 and 9 the
  // entry's byte counts, 10 load address, 11 CRC. Groups 1 and 4 are matched but not compared; the
  // order of the rows ties each one to its entry.
  std::regex row(R"(^ +(\d+) (\S+) +(\d+) (\S+) +(\d+) +(\d+) +(\d+) +(\d+) +(\d+)  0x([0-9A-F]{8}) 0x([0-9A-F]{8}) .*$)");
  std::istringstream in(r.out);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) {
    std::smatch mt;
    if (!std::regex_match(line, mt, row)) continue;
    // Fatal, because the next line indexes entries with n; a surplus row must stop the test here.
    ASSERT_LT(n, entries.size()) << line;
    const auto& e = entries[n];
    SCOPED_TRACE(line);
    std::string name(reinterpret_cast<const char*>(e.PartitionName));
    // The view prints a dash for an entry without a name, which keeps the columns countable.
    EXPECT_EQ(mt[2], name.empty() ? "-" : name);
    EXPECT_EQ(std::stoul(mt[3]), e.StartBlkAddr);
    EXPECT_EQ(std::stoul(mt[5]), e.BlkCount);
    // Widened before the multiplication, so the product is formed in 64 bits.
    EXPECT_EQ(std::stoull(mt[7]), uint64_t(e.BlkCount) * sys.BlkByteSize);
    EXPECT_EQ(std::stoul(mt[8]), e.ByteCount);
    EXPECT_EQ(std::stoul(mt[9]), e.ActualByteSize);
    EXPECT_EQ(std::stoul(mt[10], nullptr, 16), e.RamLoadAddr);
    EXPECT_EQ(std::stoul(mt[11], nullptr, 16), e.ImageCRC32);
    // The bad column: a span over a factory-bad block says so.
    uint32_t bad = 0;
    // The span is half open: the first block counts, start plus count does not. An entry without
    // blocks adds nothing.
    for (uint32_t b : kBad) bad += e.BlkCount && b >= e.StartBlkAddr && b < e.StartBlkAddr + e.BlkCount;
    EXPECT_EQ(std::stoul(mt[6]), bad);
    n++;
  }
  // The loop skips lines that do not match, so only this count reveals a row that is missing or
  // printed in another shape.
  EXPECT_EQ(n, entries.size()) << r.out;
  // FW_UPDATER spans block 5 and grew by one block; SYS_DATA spans block 300.
  EXPECT_EQ(sys.Entry[KORV_SYS_PARTITION_FW_UPDATER].BlkCount, 9u);
  EXPECT_NE(r.out.find("bad-block tables: primary " + std::to_string(user.NAND_BlkAddrPrimaryBBT) + ", mirror " +
                       std::to_string(user.NAND_BlkAddrMirrorBBT)),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("system partition table: block 0 page 2, CRC ok"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("user partition table: block " + std::to_string(sys.BlkAddrUserPTB) + " page 0, CRC ok"),
            std::string::npos) << r.out;
}

TEST_F(NandView, DumpDecodesTheSpareArea) {
  // A factory-bad block's first page: the mark in spare byte 0.
  auto r = nand({"dump", std::to_string(5 * flashtest::kPagesPerBlk)});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("bad-block mark (byte 0): 0x00 (block marked bad)"), std::string::npos) << r.out;
  // The primary bad-block table's page: its signature and version bytes; the parity the
  // controller wrote matches.
  const auto user = userTable();
  r = nand({"dump", std::to_string(uint32_t(user.NAND_BlkAddrPrimaryBBT) * flashtest::kPagesPerBlk)});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("programmed, ECC clean"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("signature (byte 2): 0x42 (primary), version (byte 8): 0 (a bad-block-table block)"),
            std::string::npos) << r.out;
  size_t matches = 0;
  // Counts the occurrences; the p++ steps past the start of each hit, or find would return the
  // same one forever.
  for (size_t p = 0; (p = r.out.find("parity matches", p)) != std::string::npos; p++) matches++;
  EXPECT_EQ(matches, 4u) << r.out;
  // The system table's page shows the table's first name in the main area.
  r = nand({"dump", "2"});
  // The text column of one 16-byte row: nine letters, then seven dots.
  EXPECT_NE(r.out.find("|BOOTSTRAP.......|"), std::string::npos) << r.out;
}

TEST_F(NandView, EraseSavesTheImageAndRefusesAFactoryBadBlock) {
  const std::string copy = imagePath() + ".erase";
  fs::copy_file(imagePath(), copy, fs::copy_options::overwrite_existing);
  const auto user = userTable();
  const std::string mirror = std::to_string(user.NAND_BlkAddrMirrorBBT);

  // The refused erase comes first on the same copy, so the comparison with the original further
  // down also shows that it changed nothing.
  auto r = nand({"erase", "5"}, copy);
  EXPECT_EQ(r.exitCode, 1);
  // The whole of stderr is compared, so no second line may follow.
  EXPECT_EQ(r.err, "korvsim nand: erase of block 5 failed (a factory-bad block); the image is unchanged\n");

  r = nand({"erase", mirror}, copy);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "block " + mirror + " erased; " + copy + " saved\n");
  // The saved image: the mirror copy's block is erased, nothing else changed.
  korvsim::NandChip before, after;
  before.load(imagePath());
  after.load(copy);
  EXPECT_TRUE(after.blockBlank(uint32_t(user.NAND_BlkAddrMirrorBBT)));
  EXPECT_FALSE(before.blockBlank(uint32_t(user.NAND_BlkAddrMirrorBBT)));
  // The mirror copy occupies a single page, so erasing its block leaves one stored page fewer.
  EXPECT_EQ(after.storedPages(), before.storedPages() - 1);
  r = nand({"info"}, copy);
  // Erased flash reads as all ones, hence 0xFF; the block number is still known from the user
  // partition table.
  EXPECT_NE(r.out.find("mirror copy: block " + mirror + ", signature byte 0xFF"), std::string::npos) << r.out;
  fs::remove(copy);
}

TEST_F(NandView, ExportIsEveryPageMainThenSpare) {
  const std::string out = imagePath() + ".raw";
  auto r = nand({"export", out});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The export has no header and no gaps, so page N starts at N times this size.
  const uint64_t raw = flashtest::kPageSize + flashtest::kSpareSize;
  EXPECT_EQ(fs::file_size(out), uint64_t(flashtest::kBlocks) * flashtest::kPagesPerBlk * raw);
  std::ifstream f(out, std::ios::binary);
  // The system partition table, the first page of a factory-bad block, and page 6403, which is not
  // at the start of a block.
  for (uint32_t page : {2u, 5u * flashtest::kPagesPerBlk, 100u * flashtest::kPagesPerBlk + 3}) {
    std::vector<uint8_t> got(raw);
    f.seekg(std::streamoff(page * raw));
    f.read(reinterpret_cast<char*>(got.data()), std::streamsize(raw));
    // chip() holds the same image, loaded in SetUp, and serves as the reference.
    EXPECT_EQ(got, chip().rawPage(page)) << "page " << page;
  }
  fs::remove(out);
}

struct NandRefusal {
  const char* name;
  // The test expands {DIR}, once in each argument.
  std::vector<std::string> args;   // after "nand"; {IMG} is the programmed image
  int exitCode;
  const char* err;                 // the first line on stderr
};
void PrintTo(const NandRefusal& c, std::ostream* os) { *os << c.name; }

// Has no base in NandView, so these cases run without programming a device first.
class NandViewRefuses : public ::testing::TestWithParam<NandRefusal> {};

TEST_P(NandViewRefuses, OneLineAndItsExitStatus) {
  const auto& c = GetParam();
  fs::path dir = fs::temp_directory_path() / ("korv_nand_refuse_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The temporary stream closes at the end of the statement, so the file is complete before
  // korvsim opens it.
  std::ofstream(dir / "not_an_image.img") << "hello";
  std::vector<std::string> argv = {korvsimPath(), "nand"};
  for (std::string a : c.args) {
    if (auto p = a.find("{DIR}"); p != std::string::npos) a.replace(p, 5, dir.string());
    argv.push_back(a);
  }
  auto r = runCommand(argv);
  EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
  std::string want = c.err;
  if (auto p = want.find("{DIR}"); p != std::string::npos) want.replace(p, 5, dir.string());
  // Only the first line is compared, since usage text may follow it. Without a line break find
  // gives npos and the whole text is taken.
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), want);
  fs::remove_all(dir);
}

// The last two rows name an image that does not exist and still expect the usage error, so the
// view and its argument are checked before the image is opened.
INSTANTIATE_TEST_SUITE_P(
    Cases, NandViewRefuses,
    ::testing::Values(
        NandRefusal{"MissingImage", {"{DIR}/none.img", "info"}, 1,
                    "korvsim nand: {DIR}/none.img: no NAND image file (korvsim program --nand FILE writes one)"},
        NandRefusal{"NotAnImage", {"{DIR}/not_an_image.img", "bad"}, 1,
                    "korvsim nand: NandChip::load: not a NAND image: {DIR}/not_an_image.img"},
        NandRefusal{"UnknownView", {"{DIR}/none.img", "blocks"}, 2,
                    "korvsim nand: usage: korvsim nand IMAGE info|bad|parts|dump PAGE|erase BLOCK|export FILE"},
        NandRefusal{"DumpNeedsAPage", {"{DIR}/none.img", "dump"}, 2, "korvsim nand: dump needs its argument"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NandViewHelp, ListsTheViewsOnStdout) {
  auto r = runCommand({korvsimPath(), "nand", "--help"});
  EXPECT_EQ(r.exitCode, 0);
  for (const char* v : {"info", "bad", "parts", "dump PAGE", "erase BLOCK", "export FILE"})
    EXPECT_NE(r.out.find(std::string("  ") + v + " "), std::string::npos) << v << "\n" << r.out;
}

// Out-of-range pages and blocks stop with the device's range, on a real image.
TEST_F(NandView, PageAndBlockBeyondTheDeviceAreRefused) {
  // 2048 blocks of 64 pages make 131072 pages, so this is the first number past the end.
  auto r = nand({"dump", "131072"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "korvsim nand: page 131072 is beyond the device (pages 0..131071)");
  // 0x800 is 2048, the first block past the end: hexadecimal is accepted and the message answers
  // in decimal.
  r = nand({"erase", "0x800"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "korvsim nand: block 2048 is beyond the device (blocks 0..2047)");
  // A minus sign is refused as not a number, instead of wrapping round to a huge page number.
  r = nand({"dump", "-1"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "korvsim nand: PAGE: not a number: -1");
}

}  // namespace
