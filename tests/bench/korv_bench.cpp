// Emulator speed: CRC-32 of 16 MB by the firmware's KorvUtility_Crc32 running in the emulator
// (library test image) against the same source compiled natively. Prints the ratio.
#include <benchmark/benchmark.h>
#include <korvsim/machine.h>

#include <KorvUtility.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kSize = 16u << 20;

std::vector<uint8_t> testData() {
  std::vector<uint8_t> v(kSize);
  std::mt19937 rng(12345);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

double gNative = 0, gEmulated = 0;

struct Emulated {
  korvsim::Machine m;
  uint64_t buf = 0;
  Emulated(const std::vector<uint8_t>& data) {
    m.load(KORV_FW_DIR "/korvsoc_testimg.elf");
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
    gNative = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["crc"] = crc;
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}

void BM_Crc32Emulated(benchmark::State& state) {
  auto data = testData();
  Emulated e(data);
  uint32_t crc = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    korvsim::CallResult r = e.m.call("KorvUtility_Crc32", {e.buf, kSize});
    gEmulated = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!r.ok()) {
      state.SkipWithError(r.stop.message.c_str());
      return;
    }
    crc = static_cast<uint32_t>(r.x0);
  }
  if (crc != KorvUtility_Crc32(data.data(), kSize)) state.SkipWithError("emulated CRC differs from native");
  state.counters["crc"] = crc;
  state.counters["instructions"] = double(e.m.lastRunInstructions());
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}

// A million register reads (UART 0 line status): the cost of the MMIO dispatch.
void BM_MillionMmioReads(benchmark::State& state) {
  korvsim::Machine m;
  m.load(KORV_FW_DIR "/korvsoc_testimg.elf");
  for (auto _ : state) {
    korvsim::CallResult r = m.call("korvtest_poll32", {0xE8005014, 1000000});
    if (!r.ok()) {
      state.SkipWithError(r.stop.message.c_str());
      return;
    }
  }
}

BENCHMARK(BM_Crc32Native)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Crc32Emulated)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_MillionMmioReads)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gNative > 0 && gEmulated > 0)
    std::printf("CRC-32 of 16 MB: native %.2f ms, emulated %.2f ms, emulated/native ratio %.1f\n",
                gNative * 1e3, gEmulated * 1e3, gEmulated / gNative);
  return 0;
}
