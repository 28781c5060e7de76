// Formatting shared by the models' stop messages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace korvsim::models {

// "0x1F" (upper-case digits, no padding).
inline std::string hex(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
  return b;
}

}  // namespace korvsim::models
