#include "korv_image.h"

#include <cerrno>
#include <cstdio>

#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <stdexcept>

namespace korvimg {
namespace {

constexpr std::array<uint32_t, 256> makeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    // Eight steps, low bit first. For n = 128, seven shifts bring the bit down to 1 and the eighth
    // leaves 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr auto kCrcTable = makeCrcTable();
static_assert(kCrcTable[1] == 0x77073096u);

std::optional<uint32_t> parseDecimal(std::string_view text, uint32_t max) {
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // from_chars stops at the first non-digit, so the end check is what refuses "12x". Signs and
  // spaces fail too.
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

}  // namespace

uint32_t crc32(std::span<const uint8_t> data) {
  if (data.empty()) return 0;
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : data) crc = kCrcTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

KORV_IMG_HEADER makeHeader(const ImageFields& fields, std::span<const uint8_t> body) {
  // ImgLen has 32 bits, so a longer body would have its length cut by the cast below.
  if (body.size() > 0xFFFFFFFFu) throw std::invalid_argument("image body of 4 GB or more");
  KORV_IMG_HEADER h;
  // Header bytes not assigned below stay zero, so equal input gives equal images.
  std::memset(&h, 0, sizeof h);
  h.Crc32 = crc32(body);
  h.VerNum = fields.verNum;
  h.VerDate = fields.verDate;
  h.ImgLen = static_cast<uint32_t>(body.size());
  h.MemAddr = fields.memAddr;
  h.Flag = fields.flag;
  h.Magic = fields.magic;
  return h;
}

std::vector<uint8_t> buildImage(const ImageFields& fields, std::span<const uint8_t> body) {
  KORV_IMG_HEADER h = makeHeader(fields, body);
  std::vector<uint8_t> out(sizeof h + body.size());
  // The header is little-endian on the target; the host tools run on little-endian machines.
  static_assert(std::endian::native == std::endian::little);
  std::memcpy(out.data(), &h, sizeof h);
  if (!body.empty()) std::memcpy(out.data() + sizeof h, body.data(), body.size());
  return out;
}

std::optional<std::string> refusal(const ImageFields& fields) {
  char buf[96];
  if (fields.magic != KORV_IMG_MAGIC) {
    std::snprintf(buf, sizeof buf, "magic 0x%08x is not the image magic 0x%08x", fields.magic, KORV_IMG_MAGIC);
    return std::string(buf);
  }
  if (fields.verNum == 0) return std::string("version 0.0 is not a valid version");
  if (fields.verDate == 0) return std::string("date 0 is not a valid date");
  return std::nullopt;
}

std::optional<uint32_t> parseVersion(std::string_view text) {
  size_t dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto major = parseDecimal(text.substr(0, dot), 0xFFFF);
  auto minor = parseDecimal(text.substr(dot + 1), 0xFFFF);
  if (!major || !minor) return std::nullopt;
  // "2.5" becomes 0x00020005. A second dot, as in "1.2.3", ends up in the minor part and fails
  // there.
  return KorvImgVersion(*major, *minor);
}

std::optional<uint32_t> parseDate(std::string_view text) {
  size_t sep1 = text.find_first_of("-/");
  if (sep1 == std::string_view::npos) return std::nullopt;
  size_t sep2 = text.find(text[sep1], sep1 + 1);
  if (sep2 == std::string_view::npos) return std::nullopt;
  // A four-digit year: "24/01/01" is no date a header can carry unambiguously.
  std::string_view yearText = text.substr(0, sep1);
  if (yearText.size() != 4 || yearText[0] == '0') return std::nullopt;
  std::string_view monthText = text.substr(sep1 + 1, sep2 - sep1 - 1), dayText = text.substr(sep2 + 1);
  if (monthText.size() > 2 || dayText.size() > 2) return std::nullopt;
  auto year = parseDecimal(yearText, 9999);
  auto month = parseDecimal(monthText, 12);
  auto day = parseDecimal(dayText, 31);
  if (!year || !month || !day || *month == 0 || *day == 0) return std::nullopt;
  static constexpr uint8_t kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  if (*day > kDays[*month - 1] || (*month == 2 && *day == 29 && !leap)) return std::nullopt;
  return KorvImgDate(*year, *month, *day);
}

std::optional<uint32_t> parseU32(std::string_view text) {
  int base = 10;
  // A bare "0x" is too short for this branch and then fails as decimal, because parsing stops at
  // the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> readBody(const std::string& path, std::vector<uint8_t>& out) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return "cannot read " + path + ": no such file";
  if (fs::is_directory(st)) return path + " is a directory, not a body file";
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read " + path + ": " + std::strerror(errno);
  out.clear();
  // Read in pieces, so a device or a pipe that never ends stops at the header's size limit.
  constexpr size_t kChunk = 1 << 20;
  std::vector<char> chunk(kChunk);
  for (;;) {
    in.read(chunk.data(), static_cast<std::streamsize>(kChunk));
    std::streamsize got = in.gcount();
    if (got > 0) {
      if (out.size() + static_cast<size_t>(got) > kMaxBodySize)
        return path + " is larger than an image body can be (4294967295 bytes)";
      out.insert(out.end(), chunk.begin(), chunk.begin() + got);
    }
    if (in.eof()) break;
    if (!in) return "read error on " + path;
  }
  if (out.size() >= sizeof(KORV_IMG_HEADER)) {
    KORV_IMG_HEADER h;
    std::memcpy(&h, out.data(), sizeof h);
    if (h.Magic == KORV_IMG_MAGIC)
      return path + " is already an image (it starts with an image header): give its body";
  }
  return std::nullopt;
}

int toolMain(const char* tool, int (*run)(int, char**), int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << tool << ": " << e.what() << "\n";
    return 1;
  }
}

}  // namespace korvimg
