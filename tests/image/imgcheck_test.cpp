// Image header display and image check on the emulated SoC, with images built by the host
// image tool (its CRC-32 is computed natively, the firmware's in the emulator).
#include "../console/console_fixture.h"

#include <korv_image.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "KorvFwProg_ImgCheck.h"

namespace {

using korvtest::ConsoleTest;

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  return v;
}

// The package's header words: version 1.0 (major << 16 | minor) and the date 2023/6/10.
korvimg::ImageFields packageFields() {
  korvimg::ImageFields f;
  f.verNum = KorvImgVersion(1, 0);
  f.verDate = 0x07E7060A;
  f.memAddr = 0x00100000;
  f.flag = 0x13FA9800;
  return f;
}

std::string hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08x", v);
  return b;
}

const std::string kVerifying = "\r\nVerifying image crc ...\r\n";
const std::string kPass = "\033[A\033[23CPASS\r\n";

struct CheckCase {
  const char* name;
  // Makes the image (header + body) to check and the console text expected for it.
  std::function<std::pair<std::vector<uint8_t>, std::string>()> make;
  int result;
};

KORV_IMG_HEADER& headerOf(std::vector<uint8_t>& img) {
  return *reinterpret_cast<KORV_IMG_HEADER*>(img.data());
}

std::pair<std::vector<uint8_t>, std::string> withHeader(std::function<void(KORV_IMG_HEADER&)> edit,
                                                        std::string text) {
  auto img = korvimg::buildImage(packageFields(), pattern(1000));
  edit(headerOf(img));
  return {img, text};
}

class ImgCheckTest : public ConsoleTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(ImgCheckTest, CodeAndConsoleText) {
  const CheckCase& c = GetParam();
  bringUpConsole();
  takeConsole();
  auto [img, text] = c.make();
  uint64_t addr = m.placeBytes(img.data(), img.size());
  EXPECT_EQ(callInt("FlashFwProg_ValidateImg", {addr}), c.result);
  EXPECT_EQ(takeConsole(), text);
  // The check only reads the image.
  EXPECT_EQ(m.readBytes(addr, img.size()), img);
}

INSTANTIATE_TEST_SUITE_P(
    Console, ImgCheckTest,
    ::testing::Values(
        CheckCase{"WrongMagicAndZeroVersionReportOnlyTheMagic",
                  [] {
                    return withHeader([](KORV_IMG_HEADER& h) { h.Magic = 0x12345678; h.VerNum = 0; },
                                      "\r\nwrong magic!\r\n");
                  },
                  -1},
        CheckCase{"ZeroVersionAndZeroDateReportOnlyTheVersion",
                  [] {
                    return withHeader([](KORV_IMG_HEADER& h) { h.VerNum = 0; h.VerDate = 0; },
                                      "\r\ninvalid version!\r\n");
                  },
                  -4},
        CheckCase{"ZeroDate",
                  [] {
                    return withHeader([](KORV_IMG_HEADER& h) { h.VerDate = 0; },
                                      "\r\ninvalid date!\r\n");
                  },
                  -5},
        CheckCase{"EmptyBodyWithCrcZeroPasses",
                  [] {
                    auto img = korvimg::buildImage(packageFields(), {});
                    EXPECT_EQ(headerOf(img).Crc32, 0u);
                    return std::make_pair(img, kVerifying + kPass);
                  },
                  0},
        CheckCase{"EmptyBodyWithNonZeroCrcFails",
                  [] {
                    return std::make_pair(
                        [] {
                          auto img = korvimg::buildImage(packageFields(), {});
                          headerOf(img).Crc32 = 0xDEADBEEF;
                          return img;
                        }(),
                        kVerifying + "\033[A\033[23CFAILED (0x00000000 != 0xdeadbeef)\r\n");
                  },
                  -3},
        CheckCase{"ToolBuiltImagePasses",
                  [] {
                    return std::make_pair(korvimg::buildImage(packageFields(), pattern(70000)),
                                          kVerifying + kPass);
                  },
                  0},
        CheckCase{"OneFlippedBodyByteShowsComputedCrcFirst",
                  [] {
                    auto body = pattern(70000);
                    auto img = korvimg::buildImage(packageFields(), body);
                    img[0x100 + 12345] ^= 0x10;
                    body[12345] ^= 0x10;
                    uint32_t computed = korvimg::crc32(body);
                    std::string text = kVerifying + "\033[A\033[23CFAILED (0x" + hex8(computed) +
                                       " != 0x" + hex8(headerOf(img).Crc32) + ")\r\n";
                    return std::make_pair(img, text);
                  },
                  -3},
        CheckCase{"CrcCoversExactlyImgLenBytes",
                  [] {
                    // Bytes after the body are not part of it.
                    auto img = korvimg::buildImage(packageFields(), pattern(100));
                    img.push_back(0xAA);
                    return std::make_pair(img, kVerifying + kPass);
                  },
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Header display ------------------------------------------------------------------------

struct ShowCase {
  const char* name;
  uint32_t flag;
  bool bootloader;  // the bootloader's copy shows the whole Flag word
  const char* flagText;
};

class ShowHeaderTest : public ConsoleTest, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(ShowHeaderTest, SevenLines) {
  const ShowCase& c = GetParam();
  bringUpConsole();
  takeConsole();
  if (c.bootloader) m.writeGlobal<uint32_t>("KorvFwProg_ImgFlagShowMask", 0xFFFFFFFF);
  korvimg::ImageFields f = packageFields();
  f.flag = c.flag;
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  auto img = korvimg::buildImage(f, digits);
  callOk("FlashFwProg_ShowImgHeader", {m.placeBytes(img.data(), img.size())});
  EXPECT_EQ(takeConsole(), std::string("\r    Crc32  :    0xcbf43926\r\n"
                                       "\r    Version:    1.0\r\n"
                                       "\r    VerDate:    2023/6/10\r\n"
                                       "\r    ImgLen :    9\r\n"
                                       "\r    MemAddr:    0x100000\r\n"
                                       "\r    Flag   :    ") +
                               c.flagText + "\r\n\r    Magic  :    0xa324eb90\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Console, ShowHeaderTest,
    ::testing::Values(ShowCase{"ProgrammerShowsAttributeBitsOnly", 0x13FA9800, false, "0x0"},
                      ShowCase{"ProgrammerShowsBits4To0", 0x13FA9813, false, "0x13"},
                      ShowCase{"BootloaderShowsTheWholeWord", 0x13FA9800, true, "0x13fa9800"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, LibraryDefaultFlagMaskIsTheProgrammers) {
  EXPECT_EQ(m.readGlobal<uint32_t>("KorvFwProg_ImgFlagShowMask"), 0x1Fu);
}

// Each program that links the header display shows its own part of the Flag word: the
// programmer's copy bits 4:0, the bootloader's the whole word. The programmer is one of them.
TEST(ImgFlagMask, EachProgramShowsItsPart) {
  struct {
    const char* dir;
    uint32_t mask;
  } programs[] = {{"ssp/fwprog", 0x1Fu}, {"bootloader", 0xFFFFFFFFu}};
  bool programmerChecked = false;
  for (const auto& p : programs) {
    std::filesystem::path dir = korvtest::firmwarePath(p.dir);
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      if (entry.path().extension() != ".elf") continue;
      korvsim::Machine m;
      m.load(entry.path().string());
      const bool programmer = entry.path().filename() == "korv_fwprog.elf";
      if (!programmer && !m.findSymbol("FlashFwProg_ShowImgHeader")) continue;  // does not link the display
      SCOPED_TRACE(entry.path().string());
      ASSERT_TRUE(m.findSymbol("FlashFwProg_ShowImgHeader"));
      EXPECT_EQ(m.readGlobal<uint32_t>("KorvFwProg_ImgFlagShowMask"), p.mask);
      programmerChecked |= programmer;
    }
  }
  EXPECT_TRUE(programmerChecked) << "the programmer was not found";
}

}  // namespace
