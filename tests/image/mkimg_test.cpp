// The host image tool: header words and the CRC-32 it computes natively.
#include <gtest/gtest.h>

#include <korv_image.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(ImageTool, Crc32OfKnownInputs) {
  EXPECT_EQ(korvimg::crc32({}), 0u);
  EXPECT_EQ(korvimg::crc32(bytes("abc")), 0x352441C2u);
  EXPECT_EQ(korvimg::crc32(bytes("123456789")), 0xCBF43926u);
}

TEST(ImageTool, HeaderWordsAndBody) {
  korvimg::ImageFields f;
  f.verNum = 0x00010000;
  f.verDate = 0x07E7060A;
  f.memAddr = 0x08000000;
  f.flag = 0x13FA9809;
  auto body = bytes("123456789");
  auto img = korvimg::buildImage(f, body);
  ASSERT_EQ(img.size(), 0x100u + body.size());
  KORV_IMG_HEADER h;
  std::memcpy(&h, img.data(), sizeof h);
  EXPECT_EQ(h.Crc32, 0xCBF43926u);
  EXPECT_EQ(h.VerNum, 0x00010000u);
  EXPECT_EQ(h.VerDate, 0x07E7060Au);
  EXPECT_EQ(h.ImgLen, 9u);
  EXPECT_EQ(h.MemAddr, 0x08000000u);
  EXPECT_EQ(h.Flag, 0x13FA9809u);
  EXPECT_EQ(h.Magic, 0xA324EB90u);
  for (uint32_t w : h.Reserved) EXPECT_EQ(w, 0u);
  EXPECT_EQ(std::string(img.begin() + 0x100, img.end()), "123456789");
  // Little-endian words at the fixed offsets.
  EXPECT_EQ(img[0x18], 0x90);
  EXPECT_EQ(img[0x1B], 0xA3);
}

struct ParseCase {
  const char* text;
  std::optional<uint32_t> version, date, number;
};

TEST(ImageTool, ParsesVersionDateAndNumbers) {
  const ParseCase cases[] = {
      {"1.0", 0x00010000u, std::nullopt, std::nullopt},
      {"2.13", 0x0002000Du, std::nullopt, std::nullopt},
      {"65535.65535", 0xFFFFFFFFu, std::nullopt, std::nullopt},
      {"65536.0", std::nullopt, std::nullopt, std::nullopt},
      {"1", std::nullopt, std::nullopt, 1u},
      {"1.", std::nullopt, std::nullopt, std::nullopt},
      {"2023-06-10", std::nullopt, 0x07E7060Au, std::nullopt},
      {"2023/6/10", std::nullopt, 0x07E7060Au, std::nullopt},
      {"2023-13-01", std::nullopt, std::nullopt, std::nullopt},
      {"2023-00-01", std::nullopt, std::nullopt, std::nullopt},
      {"2023-06-32", std::nullopt, std::nullopt, std::nullopt},
      {"2023-06/10", std::nullopt, std::nullopt, std::nullopt},
      {"2024-02-29", std::nullopt, 0x07E8021Du, std::nullopt},
      {"2000-02-29", std::nullopt, 0x07D0021Du, std::nullopt},
      {"1900-02-29", std::nullopt, std::nullopt, std::nullopt},
      {"2024-02-30", std::nullopt, std::nullopt, std::nullopt},
      {"2024-04-31", std::nullopt, std::nullopt, std::nullopt},
      {"24/01/01", std::nullopt, std::nullopt, std::nullopt},
      {"02024-01-01", std::nullopt, std::nullopt, std::nullopt},
      {"0xA324EB90", std::nullopt, std::nullopt, 0xA324EB90u},
      {"0x100000000", std::nullopt, std::nullopt, std::nullopt},
      {"0x", std::nullopt, std::nullopt, std::nullopt},
      {"12ab", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(korvimg::parseVersion(c.text), c.version);
    EXPECT_EQ(korvimg::parseDate(c.text), c.date);
    EXPECT_EQ(korvimg::parseU32(c.text), c.number);
  }
}

}  // namespace
