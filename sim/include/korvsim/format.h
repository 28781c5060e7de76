// Formatting shared by the messages of the machine and of its block models.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace korvsim {

enum class HexCase : uint8_t { Upper, Lower };

// "0x" and the hex digits of v, zero-padded to at least `width` digits: the models' register
// values in upper case without padding ("0x1F"), the machine's addresses and instruction words in
// lower case, eight digits or more ("0x0000abcd").
inline std::string hex(uint64_t v, int width = 0, HexCase digits = HexCase::Upper) {
  char b[24];
  std::snprintf(b, sizeof b, digits == HexCase::Upper ? "0x%0*llX" : "0x%0*llx", width,
                static_cast<unsigned long long>(v));
  return b;
}

}  // namespace korvsim
