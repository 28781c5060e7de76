// Emulator speed, against native code where that makes sense:
//   - CRC-32 of 16 MB by the firmware's KorvUtility_Crc32 (loads only) in the emulator (library
//     test image), with the data cache off and on, and the same source compiled natively;
//   - a 1 MB copy by the image's memcpy (a store per word) against the host's memcpy;
//   - a million register reads (the MMIO dispatch);
//   - a NAND page read through the flash layer, flash DMA and the NAND model, end to end;
//   - a whole programming run of the flash programmer over USB boot (instructions per second).
// Prints a summary line per comparison at the end.
#include <benchmark/benchmark.h>
#include <korvsim/machine.h>

#include <KorvUtility.h>

#include "bootrom/usb_boot.h"
#include "models/fio.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kSize = 16u << 20;
constexpr uint32_t kCopySize = 1u << 20;
const char* const kTestImage = KORV_FW_DIR "/korvsoc_testimg.elf";

std::vector<uint8_t> testData(size_t n = kSize) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(12345);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Last iteration's figures, for the summary.
double gCrcNative = 0, gCrcEmulated = 0, gCrcEmulatedCacheOn = 0, gCopyNative = 0, gCopyEmulated = 0;
double gPageRead = 0, gPageReadInsns = 0, gProgram = 0, gProgramInsns = 0;

struct Emulated {
  korvsim::Machine m;
  uint64_t buf = 0;
  explicit Emulated(const std::vector<uint8_t>& data) {
    m.load(kTestImage);
    buf = m.placeBytes(data.data(), data.size());
  }
};

void BM_Crc32Native(benchmark::State& state) {
  auto data = testData();
  uint32_t crc = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    crc = KorvUtility_Crc32(data.data(), kSize);
    benchmark::DoNotOptimize(crc);
    gCrcNative = seconds(t0);
  }
  state.counters["crc"] = crc;
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}

// Argument 1: the data cache on (SCTLR_EL3 M and C) from the first call on.
void BM_Crc32Emulated(benchmark::State& state) {
  auto data = testData();
  Emulated e(data);
  const bool cacheOn = state.range(0) != 0;
  if (cacheOn)
    e.m.setSysreg(korvsim::sysreg::SCTLR_EL3, e.m.sysreg(korvsim::sysreg::SCTLR_EL3) | 5);
  uint32_t crc = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    korvsim::CallResult r = e.m.call("KorvUtility_Crc32", {e.buf, kSize});
    (cacheOn ? gCrcEmulatedCacheOn : gCrcEmulated) = seconds(t0);
    if (!r.ok()) {
      state.SkipWithError(r.stop.message.c_str());
      return;
    }
    crc = static_cast<uint32_t>(r.x0);
  }
  if (crc != KorvUtility_Crc32(data.data(), kSize)) state.SkipWithError("emulated CRC differs from native");
  if (e.m.dataCacheOn() != cacheOn) state.SkipWithError("the data cache is not as asked");
  state.counters["crc"] = crc;
  state.counters["instructions"] = double(e.m.lastRunInstructions());
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}

void BM_Copy1MbNative(benchmark::State& state) {
  auto src = testData(kCopySize);
  std::vector<uint8_t> dst(kCopySize);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    std::memcpy(dst.data(), src.data(), kCopySize);
    benchmark::ClobberMemory();
    gCopyNative = seconds(t0);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kCopySize);
}

void BM_Copy1MbEmulated(benchmark::State& state) {
  auto src = testData(kCopySize);
  Emulated e(src);
  const uint64_t dst = e.m.alloc(kCopySize);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    korvsim::CallResult r = e.m.call("memcpy", {dst, e.buf, kCopySize});
    gCopyEmulated = seconds(t0);
    if (!r.ok()) {
      state.SkipWithError(r.stop.message.c_str());
      return;
    }
  }
  if (e.m.readBytes(dst, kCopySize) != src) state.SkipWithError("emulated copy differs");
  state.counters["instructions"] = double(e.m.lastRunInstructions());
  state.SetBytesProcessed(int64_t(state.iterations()) * kCopySize);
}

// A million register reads (UART 0 line status): the cost of the MMIO dispatch.
void BM_MillionMmioReads(benchmark::State& state) {
  korvsim::Machine m;
  m.load(kTestImage);
  for (auto _ : state) {
    korvsim::CallResult r = m.call("korvtest_poll32", {0xE8005014, 1000000});
    if (!r.ok()) {
      state.SkipWithError(r.stop.message.c_str());
      return;
    }
  }
}

// One 2 KB page (and its spare) read by KorvRTSL_NandRead: the flash layer's register sequence,
// the cache maintenance of the buffers, the flash DMA and the NAND model's ECC check.
void BM_NandPageRead(benchmark::State& state) {
  korvsim::Machine m;
  m.load(kTestImage);
  m.mapAlias(0xFF700000, 0, 0x4000);   // the low-memory window, as the programs map it
  auto callOk = [&](const char* fn, std::initializer_list<uint64_t> args) {
    korvsim::CallResult r = m.call(fn, args);
    if (!r.ok()) state.SkipWithError((std::string(fn) + ": " + r.stop.message).c_str());
    return r.ok() ? int32_t(r.x0) : -1;
  };
  if (callOk("KorvRTSL_NandInit", {}) < 0) return;
  uint64_t cfg[3] = {m.symbol("KorvNAND_DevInfo"), m.symbol("KorvNAND_SysPartConfig"),
                     m.symbol("KorvNAND_UserPartConfig")};
  if (callOk("KorvRTSL_NandConfig", {m.placeBytes(cfg, sizeof cfg)}) != 0) return;
  auto data = testData(2048);
  const uint64_t main = m.placeBytes(data.data(), data.size()), spare = m.alloc(128);
  constexpr uint64_t kPage = 640;   // block 10, a block of the data area
  if (callOk("KorvRTSL_NandProgram", {kPage, 1, main, spare}) != 0) return;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (callOk("KorvRTSL_NandRead", {kPage, 1, main, spare}) != 0) return;
    gPageRead = seconds(t0);
    gPageReadInsns = double(m.lastRunInstructions());
  }
  if (m.readBytes(main, data.size()) != data) state.SkipWithError("page read back differs");
  state.counters["instructions"] = gPageReadInsns;
}

// The flash programmer over USB boot onto a fresh NAND device, to its chip soft reset.
void BM_ProgrammingRun(benchmark::State& state) {
  for (auto _ : state) {
    korvsim::Machine m;
    korvsim::models::UsbBootRom::loadProgrammer(m, KORV_FW_DIR "/ssp/fwprog/korv_fwprog.elf");
    auto t0 = std::chrono::steady_clock::now();
    korvsim::models::UsbBootResult r = korvsim::models::UsbBootRom::run(m);
    gProgram = seconds(t0);
    gProgramInsns = double(r.instructions);
    if (r.ending != korvsim::models::UsbBootEnding::ChipReset) {
      state.SkipWithError(("programming run: " + r.stop.message).c_str());
      return;
    }
  }
  state.counters["instructions"] = gProgramInsns;
  state.counters["insn/s"] = gProgramInsns / gProgram;
}

BENCHMARK(BM_Crc32Native)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Crc32Emulated)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Arg(0)->Arg(1);
BENCHMARK(BM_Copy1MbNative)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_Copy1MbEmulated)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_MillionMmioReads)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_NandPageRead)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_ProgrammingRun)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gCrcNative > 0 && gCrcEmulated > 0)
    std::printf("CRC-32 of 16 MB: native %.2f ms, emulated %.2f ms, emulated/native ratio %.1f\n",
                gCrcNative * 1e3, gCrcEmulated * 1e3, gCrcEmulated / gCrcNative);
  if (gCrcNative > 0 && gCrcEmulatedCacheOn > 0)
    std::printf("CRC-32 of 16 MB, data cache on: emulated %.2f ms, emulated/native ratio %.1f\n",
                gCrcEmulatedCacheOn * 1e3, gCrcEmulatedCacheOn / gCrcNative);
  if (gCopyNative > 0 && gCopyEmulated > 0)
    std::printf("copy of 1 MB: native %.3f ms, emulated %.2f ms, emulated/native ratio %.0f\n",
                gCopyNative * 1e3, gCopyEmulated * 1e3, gCopyEmulated / gCopyNative);
  if (gPageRead > 0)
    std::printf("NAND page read (flash layer, DMA, model): %.1f us, %.0f instructions\n", gPageRead * 1e6,
                gPageReadInsns);
  if (gProgram > 0)
    std::printf("programming run: %.0f M instructions in %.2f s, %.0f M instructions/s\n",
                gProgramInsns / 1e6, gProgram, gProgramInsns / gProgram / 1e6);
  return 0;
}
