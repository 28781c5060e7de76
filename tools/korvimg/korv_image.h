// Firmware image building: the 256-byte KORV_IMG_HEADER followed by the body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "KorvFwImg_Header.h"

namespace korvimg {

// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, as zlib's crc32); 0 for no bytes.
uint32_t crc32(std::span<const uint8_t> data);

// Header fields given by the builder. Crc32 and ImgLen follow from the body.
struct ImageFields {
  uint32_t verNum = 0;          // major << 16 | minor
  uint32_t verDate = 0;         // year << 16 | month << 8 | day
  uint32_t memAddr = 0;         // RAM load address of the body
  uint32_t flag = 0;            // bits 4:0 partition attribute bits
  uint32_t magic = KORV_IMG_MAGIC;
};

// The header for `body` (throws std::invalid_argument when the body is 4 GB or more).
KORV_IMG_HEADER makeHeader(const ImageFields& fields, std::span<const uint8_t> body);
// Header and body, ready to be placed in the firmware package.
std::vector<uint8_t> buildImage(const ImageFields& fields, std::span<const uint8_t> body);

// Why the programmer would reject an image with these fields (its image check: version 0,
// date 0, a magic other than KORV_IMG_MAGIC), or nothing when it would take it. The tools refuse
// to build such an image.
std::optional<std::string> refusal(const ImageFields& fields);

// "MAJOR.MINOR" (decimal, each 0..65535) -> major << 16 | minor.
std::optional<uint32_t> parseVersion(std::string_view text);
// "YEAR-MONTH-DAY" or "YEAR/MONTH/DAY" (decimal; a four-digit year 1000..9999, month 1..12, a
// day the month has, leap years counted) -> year << 16 | month << 8 | day.
std::optional<uint32_t> parseDate(std::string_view text);
// A 32-bit number: decimal, or hexadecimal with 0x.
std::optional<uint32_t> parseU32(std::string_view text);

// The longest body a header can describe (ImgLen is 32 bits).
constexpr size_t kMaxBodySize = 0xFFFFFFFFu;

// Reads a body file into `out`, or says in one line why it is no body: missing, a directory,
// longer than kMaxBodySize, or already an image (its first 256 bytes are an image header, which
// would get a second header). The tools never read a body any other way.
std::optional<std::string> readBody(const std::string& path, std::vector<uint8_t>& out);

// A tool's main: runs `run`, and reports any failure it throws as one line "TOOL: what" with exit
// status 1 (never an abort).
int toolMain(const char* tool, int (*run)(int, char**), int argc, char** argv);

}  // namespace korvimg
