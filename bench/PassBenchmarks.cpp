// The per-pass path of one device, and its floor: what a pass costs, how
// often it allocates, and how far it is from the least work a pass can do.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <json/value.h>

#include "AllocationCounter.h"
#include "PassDriver.h"
#include "device/UnitPoints.h"
#include "sim/UnitRegisters.h"

namespace {

double floorNanos = 0;  // per iteration, from BM_Floor
double passAloneNanos = 0;  // per pass of mode 1, from BM_PassAlone

// Runs `step` for the benchmark's iterations and reports allocations per
// iteration and, for a pass, the ratio of its time to the floor's.
template <typename Step>
void Measure(benchmark::State& state, Step step, bool ratio) {
  const std::uint64_t before = allocation_counter::Count();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) step();
  const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
  const double iterations = static_cast<double>(state.iterations());
  state.counters["allocs/iter"] =
      static_cast<double>(allocation_counter::Count() - before) / iterations;
  if (ratio && floorNanos > 0) state.counters["x floor"] = took.count() / iterations / floorNanos;
}

// The floor: the 31 blocks copied into a record, and the 171 values written
// into an existing snapshot through member pointers resolved once, the texts
// as constants.
void BM_Floor(benchmark::State& state) {
  const UnitRegisters unit;
  std::vector<std::vector<std::uint16_t>> replies;
  for (const PollStep& step : kPollPlan) {
    replies.emplace_back();
    for (unsigned r = 0; r < step.count; ++r) {
      replies.back().push_back(unit.Get(static_cast<std::uint16_t>(step.start + r)));
    }
  }
  tavik_Data_t record{};
  Json::Value snapshot(Json::objectValue);
  std::vector<Json::Value*> members;
  std::vector<Json::Value*> alerts;
  for (std::size_t i = 0; i < kUnitPoints.size(); ++i) {
    members.push_back(&snapshot[kUnitPoints[i].label]);
    if (i < kAlarmPointCount) alerts.push_back(&snapshot["AlertArray"][kUnitPoints[i].label]);
  }
  const Json::StaticString text("正常");
  auto* bytes = reinterpret_cast<unsigned char*>(&record);

  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (std::size_t i = 0; i < kPollPlan.size(); ++i) {
      std::memcpy(bytes + kPollPlan[i].recordOffset, replies[i].data(), 2 * replies[i].size());
    }
    for (std::size_t i = 0; i < kUnitPoints.size(); ++i) {
      std::uint16_t word;
      std::memcpy(&word, bytes + kUnitPoints[i].recordOffset, 2);
      if (i < kAlarmPointCount) {
        *members[i] = text;
        *alerts[i] = ((word >> kUnitPoints[i].bit) & 1) != 0;
      } else {
        *members[i] = static_cast<double>(word);
      }
    }
    benchmark::DoNotOptimize(snapshot);
  }
  const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
  floorNanos = took.count() / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Floor);

// A whole pass: RefreshStatus, the 31 replies, round completion. The first
// pass, not measured, makes what later passes reuse.
void BM_Pass(benchmark::State& state, PassDriver::Mode mode, bool changing) {
  PassDriver driver(mode, changing);
  driver.Pass();
  Measure(state, [&] { driver.Pass(); }, true);
}
BENCHMARK_CAPTURE(BM_Pass, Mode1Dictionary, PassDriver::Mode::Dictionary, false);
// Every register changing from pass to pass: every point of the snapshot is
// written again.
BENCHMARK_CAPTURE(BM_Pass, Mode1AllChanging, PassDriver::Mode::Dictionary, true);
BENCHMARK_CAPTURE(BM_Pass, Mode5Thresholds, PassDriver::Mode::Thresholds, false);
BENCHMARK_CAPTURE(BM_Pass, Mode3, PassDriver::Mode::Other, false);

// The pass rate of mode 1, alone and while another thread asks for the
// snapshot as text (code 801) in a loop, as a host does for a page that
// refreshes or an uploader. The passes must keep their pace: the lock goes to
// a waiting pass first. `make bench` runs these on all cores, on two and on
// one; BM_PassBesideSnapshotLoop/2 has two threads asking, as a host with a
// page and an uploader has.
void BM_PassAlone(benchmark::State& state) {
  PassDriver driver(PassDriver::Mode::Dictionary);
  driver.Pass();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) driver.Pass();
  const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
  passAloneNanos = took.count() / static_cast<double>(state.iterations());
  state.counters["passes/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PassAlone)->UseRealTime();

void BM_PassBesideSnapshotLoop(benchmark::State& state) {
  PassDriver driver(PassDriver::Mode::Dictionary);
  driver.Pass();
  std::atomic<bool> stop{false};
  std::atomic<unsigned long> snapshots{0};
  std::vector<std::thread> readers;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    readers.emplace_back([&] {
      std::vector<char> out(64 * 1024);
      while (!stop.load(std::memory_order_relaxed)) {
        int used = 0;
        driver.Device().DeviceIoControl(801, nullptr, 0, out.data(),
                                        static_cast<int>(out.size()), used);
        snapshots.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) driver.Pass();
  const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
  stop = true;
  for (std::thread& reader : readers) reader.join();
  const double iterations = static_cast<double>(state.iterations());
  state.counters["passes/s"] = benchmark::Counter(iterations, benchmark::Counter::kIsRate);
  state.counters["801/s"] = benchmark::Counter(static_cast<double>(snapshots.load()),
                                               benchmark::Counter::kIsRate);
  // The share of the rate alone (goal: at least 0.5).
  if (passAloneNanos > 0) state.counters["x alone"] = passAloneNanos / (took.count() / iterations);
}
BENCHMARK(BM_PassBesideSnapshotLoop)->Arg(1)->Arg(2)->UseRealTime();

void BM_SnapshotRebuild(benchmark::State& state) {
  PassDriver driver(PassDriver::Mode::Other);
  driver.Pass();
  driver.RebuildSnapshot();
  Measure(state, [&] { driver.RebuildSnapshot(); }, false);
}
BENCHMARK(BM_SnapshotRebuild);

void BM_SnapshotText801(benchmark::State& state) {
  PassDriver driver(PassDriver::Mode::Dictionary);
  driver.Pass();
  Measure(state, [&] { driver.SnapshotText(); }, false);
}
BENCHMARK(BM_SnapshotText801);

// Heap held by configured devices: created, given the example dictionary in
// mode 1, and after their first pass.
void BM_Footprint(benchmark::State& state) {
  const auto devices = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    // The process-wide tables and the time zone are made once, by a first device.
    { PassDriver warmup(PassDriver::Mode::Dictionary); warmup.Pass(); }
    const std::int64_t before = allocation_counter::LiveBytes();
    std::vector<std::unique_ptr<PassDriver>> drivers;
    drivers.reserve(devices);
    const std::int64_t reserved = allocation_counter::LiveBytes() - before;
    for (std::size_t i = 0; i < devices; ++i) {
      drivers.push_back(std::make_unique<PassDriver>(PassDriver::Mode::Dictionary));
      drivers.back()->Pass();
    }
    const double held = static_cast<double>(allocation_counter::LiveBytes() - before - reserved);
    const double perDevice = held / static_cast<double>(devices);
    // In KiB (k = 1024), and as a share of a device's budget of 64 KiB.
    state.counters["bytes/device"] = {perDevice, benchmark::Counter::kDefaults,
                                      benchmark::Counter::kIs1024};
    state.counters["bytes"] = {held, benchmark::Counter::kDefaults, benchmark::Counter::kIs1024};
    state.counters["x budget"] = perDevice / (64 * 1024);
  }
}
BENCHMARK(BM_Footprint)->Arg(1)->Arg(64)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
