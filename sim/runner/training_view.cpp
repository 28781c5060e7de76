// The settings the DRAM training chose, lane by lane, against the eye the DDR controller model was
// given (the ddr.eye.N.* settings): where each value sits between the eye's edges and how far it
// is from the centre, and whether the lane's read calibration and write check pass.
//
//   korvsim: DRAM settings per lane against the eye (scratch 0x4B524F56: trained)
//     lane 0 read  delay  6 [---^---] 3..9   DLL 32 [------^------] 26..38   Vref 22 [...] 8..36   pass
//     lane 0 write delay 32 [--------^--------] 24..40   Vref 28 [...] 14..42   pass
//
// On a ruler '^' is the setting at the eye's centre, '*' a setting elsewhere inside the eye, '<'
// or '>' a setting beyond an edge; a read voltage ruler shows the part of the range left at that
// delay and DLL code (the eye narrows away from its centre).
#include "training_view.h"

#include <korvsim/machine.h>

#include "models/dramc.h"
#include "models/rct.h"

#include <cstdio>
#include <string>

namespace {

using korvsim::models::Ddrc;
using korvsim::models::Rct;

constexpr uint64_t kDllSetting[Ddrc::kLanes] = {0x090, 0x094, 0x0F0, 0x0F4};
constexpr int kRulerMax = 25;   // wider eyes are drawn to scale

std::string scratchText(uint32_t s) {
  if (s == 0x4B524F56u) return "trained";
  if (s == 0x4B4F5256u) return "manual training requested";
  if (s == 0x4B6F7276u) return "record present, not applied";
  if ((s >> 16) == 0x4B52u) return "read half trained";
  if ((s & 0xFFFFu) == 0x4F56u) return "write half trained";
  const uint32_t state = s >> 24, flags = s & 0xFFFFFFu;
  const char* what = state == 0 ? "no training yet (or a routine found no window)"
                   : state == 1 ? "automatic read training ran"
                   : state == 2 ? "read training saved, write training next"
                   : state == 3 ? "automatic write training ran"
                   : state == 5 ? "manual read training ran"
                   : state == 7 ? "manual write training ran"
                                : "unknown state";
  std::string t = what;
  if (flags && state != 0) t += ", lane progress bits left: the routine did not finish";
  return t;
}

// "[---^---]" for x in lo..hi.
std::string ruler(int x, int lo, int hi) {
  const int width = hi - lo + 1, cells = width < kRulerMax ? width : kRulerMax;
  auto cell = [&](int v) { return static_cast<int>((static_cast<long>(v - lo) * cells) / width); };
  std::string r(static_cast<size_t>(cells), '-');
  if (x >= lo && x <= hi) {
    const bool centre = Ddrc::Range{lo, hi}.distance(x) == 0;
    r[static_cast<size_t>(cell(x))] = centre ? '^' : '*';
    return "[" + r + "]";
  }
  return x < lo ? "<[" + r + "]" : "[" + r + "]>";
}

std::string field(const char* name, int x, int lo, int hi) {
  char buf[96];
  if (lo > hi) std::snprintf(buf, sizeof buf, "%s %3d (no eye: nothing passes)", name, x);
  else std::snprintf(buf, sizeof buf, "%s %3d %s %d..%d", name, x, ruler(x, lo, hi).c_str(), lo, hi);
  return buf;
}

}  // namespace

std::string describeTraining(korvsim::Machine& m) {
  Ddrc* ddrc = m.model<Ddrc>("ddrc");
  Rct* rct = m.model<Rct>("rct");
  if (!ddrc || !rct) return {};
  const uint32_t scratch = static_cast<uint32_t>(ddrc->peek(Ddrc::kScratch));
  std::string s;
  char line[160];
  std::snprintf(line, sizeof line, "korvsim: DRAM settings per lane against the eye (scratch 0x%08X: %s)\n", scratch,
                scratchText(scratch).c_str());
  s += line;
  const uint32_t rd = static_cast<uint32_t>(ddrc->peek(Ddrc::kReadDelay));
  const uint32_t wd = static_cast<uint32_t>(ddrc->peek(Ddrc::kWriteDelay));
  const uint32_t vref = static_cast<uint32_t>(ddrc->peek(Ddrc::kVref));
  for (unsigned lane = 0; lane < Ddrc::kLanes; lane++) {
    const Ddrc::Eye& e = ddrc->eye(lane);
    const int d = static_cast<int>((rd >> (1 + 5 * lane)) & 0xF);
    const int c = Ddrc::dllCode(static_cast<uint32_t>(rct->peek(kDllSetting[lane])));
    const int k = static_cast<int>((vref >> (7 * lane)) & 0x7F);
    // The read voltage range left at this delay and DLL code.
    int narrow = 0;
    if (e.readDelay.contains(d) && e.dll.contains(c)) narrow = e.taper * (e.readDelay.distance(d) + e.dll.distance(c));
    s += "  lane " + std::to_string(lane) + " read  " + field("delay", d, e.readDelay.lo, e.readDelay.hi) + "   " +
         field("DLL", c, e.dll.lo, e.dll.hi) + "   " +
         field("Vref", k, e.readVref.lo + narrow, e.readVref.hi - narrow) + "   " +
         (ddrc->readPasses(lane) ? "pass" : "FAIL") + "\n";
    const int w = static_cast<int>((wd >> (7 * lane)) & 0x7F);
    const int level = Ddrc::vrefLevel(ddrc->operatingMr14(lane / 2));
    const int wnarrow = e.writeDelay.contains(w) ? e.taper * e.writeDelay.distance(w) : 0;
    s += "  lane " + std::to_string(lane) + " write " + field("delay", w, e.writeDelay.lo, e.writeDelay.hi) + "   " +
         field("Vref", level, e.writeVref.lo + wnarrow, e.writeVref.hi - wnarrow) + "   " +
         (ddrc->writePasses(lane) ? "pass" : "FAIL") + "\n";
  }
  return s;
}
