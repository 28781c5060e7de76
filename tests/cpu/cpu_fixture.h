// Shared fixture of the CPU-layer tests: one machine with the library test image loaded, calls by
// symbol that must return, and helpers for the maintenance record.
#pragma once

#include <gtest/gtest.h>
#include <korvsim/machine.h>

#include "korv_fixture.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// A recorded maintenance operation, as "NAME operand".
struct MaintOp {
  std::string name;
  uint64_t operand;
  bool operator==(const MaintOp&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const MaintOp& op) {
  return os << op.name << " 0x" << std::hex << op.operand << std::dec;
}

class CpuTest : public korvtest::TestImage {
protected:
  using Op = MaintOp;

  // Calls fn at exception level el; the call must return normally.
  uint64_t call(std::string_view fn, std::initializer_list<uint64_t> args = {}, unsigned el = 3) {
    korvsim::CallOptions o;
    o.el = el;
    korvsim::CallResult r = m.call(fn, args, o);
    EXPECT_TRUE(r.ok()) << fn << ": " << r.stop.message << "\n" << m.formatTrace(20);
    return r.x0;
  }
  int32_t callInt(std::string_view fn, std::initializer_list<uint64_t> args = {}, unsigned el = 3) {
    return static_cast<int32_t>(call(fn, args, el));
  }
  korvsim::CallResult tryCall(std::string_view fn, std::initializer_list<uint64_t> args = {},
                              unsigned el = 3) {
    korvsim::CallOptions o;
    o.el = el;
    return m.call(fn, args, o);
  }

  // Maintenance operations recorded since the last clear.
  std::vector<Op> ops() const {
    std::vector<Op> v;
    for (const auto& op : m.maintenanceOps()) v.push_back({std::string(op.name), op.operand});
    return v;
  }
  std::vector<Op> opsNamed(std::string_view prefix) const {
    std::vector<Op> v;
    for (const auto& op : m.maintenanceOps())
      if (op.name.rfind(prefix, 0) == 0) v.push_back({std::string(op.name), op.operand});
    return v;
  }
};
