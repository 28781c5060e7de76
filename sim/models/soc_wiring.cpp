// The SoC's wiring: which block's interrupt, clock and reset lines go where, and which blocks work
// with which. The Machine runs it once its registered models are in (see lines.h).
//
//   interrupts (to the distributor "gicd"): general timers 0-6 -> 32-38, timer 7 -> 95;
//   clocks: the general timers and the watchdog count the clock/reset controller's APB clock;
//   resets: the watchdog's chip reset sets the clock/reset controller's sticky watchdog status;
//   links: the distributor and its CPU interface ("gicc"), the flash DMA and the flash I/O block
//   (both ways), the DDR controller and the clock/reset controller.
#include <korvsim/block_model.h>
#include <korvsim/machine.h>

#include "dramc.h"
#include "fdma.h"
#include "fio.h"
#include "gic.h"
#include "gtimer.h"
#include "rct.h"
#include "wdt.h"

namespace {

using namespace korvsim::models;

constexpr unsigned kTimerIntId[GeneralTimer::kTimers] = {32, 33, 34, 35, 36, 37, 38, 95};

void wireSoc(korvsim::Machine& m) {
  auto& gicd = m.requireModel<GicDistributor>("gicd");
  auto& rct = m.requireModel<Rct>("rct");
  auto& timer = m.requireModel<GeneralTimer>("timer");
  auto& wdt = m.requireModel<Wdt>("wdt");
  auto& fdma = m.requireModel<Fdma>("fdma");

  gicd.cpuInterface().connect(m.requireModel<GicCpuInterface>("gicc"));
  for (unsigned n = 0; n < GeneralTimer::kTimers; n++) timer.irq(n).connect(gicd, kTimerIntId[n]);

  const auto apb = [&rct] { return rct.apbHz(); };
  timer.clock().connect(apb);
  wdt.clock().connect(apb);
  wdt.chipReset().connect([&rct] { rct.setWatchdogResetStatus(); });

  auto& fio = m.requireModel<Fio>("fio");
  fdma.fio().connect(fio);
  fio.fdma().connect(fdma);
  m.requireModel<Ddrc>("ddrc").rct().connect(rct);
}

}  // namespace

KORVSIM_REGISTER_WIRING(soc, wireSoc);
