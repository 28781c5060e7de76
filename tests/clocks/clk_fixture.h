// Shared fixture of the clock, reset, power and GPIO tests: the library test image on a fresh
// machine, with helpers for the clock/reset controller's registers, the clock-tree image and
// calls that return a float.
#pragma once

#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "KorvRTSL_PLL.h"
#include "korv_fixture.h"
#include "models/rct.h"

#define RCT_OFF(field) offsetof(KORV_RCT_REG_s, field)

class ClkTest : public korvtest::TestImage {
protected:
  korvsim::models::Rct& rct() { return m.requireModel<korvsim::models::Rct>("rct"); }
  uint32_t rctReg(size_t off) { return static_cast<uint32_t>(rct().peek(off)); }
  void setRctReg(size_t off, uint32_t v) { rct().poke(off, v); }

  KORV_CLK_DOMAIN_CTRL_s clk() { return m.readGlobal<KORV_CLK_DOMAIN_CTRL_s>("_KorvClkDomainCtrl"); }
  void setClk(const KORV_CLK_DOMAIN_CTRL_s& c) { m.writeGlobal("_KorvClkDomainCtrl", c); }
  void setPllOut(unsigned pll, float hz) {
    KORV_CLK_DOMAIN_CTRL_s c = clk();
    c.PllOutClkFreq[pll] = hz;
    setClk(c);
  }
  void setPllRef(unsigned pll, uint32_t hz) {
    KORV_CLK_DOMAIN_CTRL_s c = clk();
    c.PllRefFreq[pll] = hz;
    setClk(c);
  }
  uint32_t global32(const char* name) { return m.readGlobal<uint32_t>(name); }
  void setGlobal32(const char* name, uint32_t v) { m.writeGlobal<uint32_t>(name, v); }

  // Calls a function returning float (S0).
  float callFloat(std::string_view fn, std::initializer_list<uint64_t> args = {}) {
    korvsim::CallResult r = m.call(fn, args);
    EXPECT_TRUE(r.ok()) << fn << ": " << korvtest::describeFailure(m, r.stop);
    uint64_t bits = 0;
    uc_reg_read(m.unicorn(), UC_ARM64_REG_S0, &bits);
    float f;
    uint32_t low = static_cast<uint32_t>(bits);
    std::memcpy(&f, &low, sizeof f);
    return f;
  }
  int32_t callInt(std::string_view fn, std::initializer_list<uint64_t> args = {}) {
    return static_cast<int32_t>(callOk(fn, args));
  }

  // Values written to one RCT register since the trace was last cleared.
  std::vector<uint32_t> rctWrites(size_t off) {
    std::vector<uint32_t> v;
    for (const auto& r : m.writesTo("rct", off)) v.push_back(static_cast<uint32_t>(r.value));
    return v;
  }
  // Position of the first write to (block, offset) in the trace, or SIZE_MAX.
  size_t firstWrite(std::string_view block, uint64_t off) {
    for (const auto& r : m.trace())
      if (r.write && r.block == block && r.offset == off) return static_cast<size_t>(r.seq);
    return SIZE_MAX;
  }
};

// PLL control register value from its fields (the reserved bit 20 is set as the board leaves it).
constexpr uint32_t pllCtrl(uint32_t intProg, uint32_t sdiv, uint32_t sout, uint32_t extra = 0) {
  return (intProg << 24) | (1u << 20) | (sout << 16) | (sdiv << 12) | extra;
}
constexpr uint32_t intProgOf(uint32_t ctrl) { return (ctrl >> 24) & 0x7F; }
constexpr uint32_t sdivOf(uint32_t ctrl) { return (ctrl >> 12) & 0xF; }
constexpr uint32_t soutOf(uint32_t ctrl) { return (ctrl >> 16) & 0xF; }
