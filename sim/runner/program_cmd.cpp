// korvsim program: programs a NAND image file from a programmer package over emulated USB boot.
//
//   korvsim program PACKAGE --nand FILE [--fresh] [--straps W] [--command W] [--el N]
//                   [--usb-loop signature|hint|none] [--bad BLK]... [--fail-erase BLK]...
//                   [--fail-program BLK]... [--fail-read BLK]... [--stuck PAGE:BYTE:MASK]...
//                   [--flip PAGE:SECTOR:BITS]... [--power-cut N]
//                   [--budget N] [--nand-stats] [--set KEY=VALUE]...
//
// PACKAGE is the programmer (its ELF, or the raw binary the host tool loads), or a package folder
// made by korv_mkpkg, which goes into the programmer ELF --programmer names (default: the build's
// korv_fwprog.elf) in place of the package it was linked with. The NAND image is
// loaded from FILE when it exists (a fresh, erased device otherwise, or with --fresh) and saved
// back at the end. UART 0 is shown live; the ending, the result block the host reads and, with
// --nand-stats, the NAND operation counts follow on stderr. Exit status 0 when the run ended the
// way a programmer run ends (back in the ROM, the USB loop or a chip reset) with every status
// word reporting success, 1 otherwise.
#include <korvsim/machine.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bootrom/usb_boot.h"
#include "models/fio.h"
#include "package_load.h"
#include "runner_options.h"

namespace {

// What the host tool relies on before it starts a programmer: the 0x60-byte program header at the
// load address, a branch to its end, the result and command block addresses at +0x40 and +0x50,
// no-operation instructions elsewhere.
void checkProgrammerHeader(korvsim::Machine& m, const std::string& package) {
  constexpr uint64_t base = korvsim::models::UsbBootRom::kProgrammerBase;
  constexpr uint32_t kBranchToEnd = 0x14000018, kNop = 0xD503201F;
  std::string why;
  if (m.read<uint32_t>(base) != kBranchToEnd) why = "no branch to +0x60 at its first word";
  for (uint64_t off = 4; off < 0x60 && why.empty(); off += 4) {
    const uint32_t w = m.read<uint32_t>(base + off);
    if (off == 0x40 || off == 0x50) {
      if (w == 0 || w == kNop) why = "no result or command block address at +0x40/+0x50";
    } else if (w != kNop) {
      why = "its header words are not no-operation instructions";
    }
  }
  if (!why.empty())
    throw InputError(package + " is not a flash programmer (no programmer header at 0x08000000: " + why + ")");
}

}  // namespace

int korvsimProgramCommand(int argc, char** argv) {
  using namespace korvsim;
  using namespace korvsim::models;

  std::string package, programmer;
  bool stats = false;
  UsbBootOptions o;
  NandOptions nand;
  ConsoleOutput out;
  std::vector<std::string> settings;

  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error("option " + a + " needs a value");
      return argv[++i];
    };
    if (nand.parse(a, value) || out.parse(a, value)) continue;
    if (a == "--nand-stats") stats = true;
    else if (a == "--programmer") programmer = value();
    else if (a == "--straps") o.straps = static_cast<uint32_t>(parseRunnerNumber(a, value()));
    else if (a == "--command") o.command = static_cast<uint32_t>(parseRunnerNumber(a, value()));
    else if (a == "--el") o.el = static_cast<unsigned>(parseRunnerNumber(a, value()));
    else if (a == "--budget") o.budget = parseRunnerNumber(a, value());
    else if (a == "--set") settings.push_back(value());
    else if (a == "--usb-loop") {
      std::string v = value();
      o.loopEntry = v == "signature" ? UsbLoopEntry::Signature
                    : v == "hint"    ? UsbLoopEntry::Hint
                    : v == "none"    ? UsbLoopEntry::None
                                     : throw InputError("--usb-loop: signature, hint or none");
    } else if (a.rfind("--", 0) == 0) {
      throw std::runtime_error("unknown option " + a);
    } else if (package.empty()) {
      package = a;
    } else {
      throw std::runtime_error("one package only");
    }
  }
  if (wantsSettingsHelp(settings)) {
    std::printf("%s", settingsHelp().c_str());
    return kExitOk;
  }
  if (package.empty() || nand.image.empty())
    throw std::runtime_error("usage: korvsim program PACKAGE --nand FILE [options]");
  if (o.el < 1 || o.el > 3) throw InputError("--el must be 1..3");
  std::error_code ec;
  if (!std::filesystem::is_regular_file(package, ec) && !isPackageFolder(package))
    throw InputError(package + ": no such programmer file or package folder");
  checkOutputPath("--nand", nand.image);
  if (!out.log.empty()) checkOutputPath("--log", out.log);

  Machine m;
  applyRunnerSettings(m, settings);

  NandChip& chip = m.requireModel<Fio>("fio").chip();
  nand.apply(chip);

  loadProgrammerWithPackage(m, package, programmer);
  checkProgrammerHeader(m, package);
  showUart0(m, out);
  catchInterrupt();
  watchInterrupt(m);
  UsbBootResult r = UsbBootRom::run(m, o);
  chip.restorePower();
  chip.save(nand.image);

  flushConsole();
  std::fprintf(stderr, "\nkorvsim: %s (%s) after %llu instructions: %s\n", toString(r.ending),
               toString(r.stop.reason), static_cast<unsigned long long>(r.instructions),
               r.stop.message.c_str());
  std::fprintf(stderr, "%s", UsbBootRom::formatResult(r).c_str());
  if (stats) {
    NandBlockCounts t = chip.totals();
    std::fprintf(stderr, "NAND: %u page reads, %u page programs, %u block erases\n", t.reads, t.programs,
                 t.erases);
  }
  std::fprintf(stderr, "NAND image saved to %s\n", nand.image.c_str());

  if (interrupted()) return kExitInterrupted;
  bool ok = r.ending != UsbBootEnding::Other && r.result[0] == 0xB0329AC3u;
  for (unsigned i = 0; i < 22; ++i) ok &= (r.result[2 + i] >> 24) == 0;
  return ok ? kExitOk : kExitRunFailed;
}
