// Building one step's records for a 50-node profile: 52 records of 47 bytes.
// "assembled" is the time loop's own lay_out_step: the position fields are
// laid out once (lay_out_positions), the time field once per step, and only
// the value field per record. "full" formats all three fields of every
// record, for comparison.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string_view>

#include "textio/exponent_formatter.h"

namespace {

using pevora::textio::format_record;
using pevora::textio::Record;

constexpr int kInterior = 50;
constexpr int kNodes = kInterior + 2;
constexpr int kSteps = 64;  // distinct profiles, cycled

struct Profiles {
  double x[kNodes];
  double time[kSteps];
  double u[kSteps][kNodes];
};

// A decaying, source-lifted profile on a rod of length 1, its ends held at 0,
// with the time accumulated by repeated addition as the run does.
Profiles make_profiles() {
  Profiles p{};
  const double spacing = 1.0 / double(kInterior + 1);
  for (int i = 1; i <= kInterior; ++i) p.x[i] = double(i) * spacing;
  p.x[kNodes - 1] = 1.0;
  double time = 0.0;
  for (int k = 0; k < kSteps; ++k) {
    time = time + 0.01;
    p.time[k] = time;
    for (int i = 1; i <= kInterior; ++i)
      p.u[k][i] = std::sin(3.141592653589793 * p.x[i]) * std::exp(-time) + 0.37 * p.x[i] * time;
  }
  return p;
}

const Profiles profiles = make_profiles();

// The time loop's way: records laid out once with their positions.
struct StepRecords {
  Record records[kNodes];

  StepRecords() { pevora::textio::lay_out_positions(records, profiles.x, kNodes); }

  void build(int step) {
    pevora::textio::lay_out_step(records, kNodes, profiles.time[step], profiles.u[step]);
  }
};

bool check_output() {
  const Record golden = format_record(0.01, 0.25, 0.0);
  const std::string_view want = "  0.1000000E-01  0.2500000E+00  0.0000000E+00\r\n";
  if (std::string_view(golden.data(), golden.size()) != want) {
    std::fprintf(stderr, "step_records_bench: format_record(0.01, 0.25, 0) is wrong\n");
    return false;
  }
  StepRecords step;
  for (int k = 0; k < kSteps; ++k) {
    step.build(k);
    for (int i = 0; i < kNodes; ++i) {
      const Record full = format_record(profiles.time[k], profiles.x[i], profiles.u[k][i]);
      if (step.records[i] != full) {
        std::fprintf(stderr, "step_records_bench: assembled record %d of step %d differs\n", i, k);
        return false;
      }
    }
  }
  return true;
}

void BM_StepRecordsAssembled(benchmark::State& state) {
  StepRecords step;
  int k = 0;
  for (auto _ : state) {
    step.build(k);
    benchmark::DoNotOptimize(step.records);
    benchmark::ClobberMemory();
    k = (k + 1) % kSteps;
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_StepRecordsAssembled);

void BM_StepRecordsFull(benchmark::State& state) {
  Record records[kNodes];
  int k = 0;
  for (auto _ : state) {
    for (int i = 0; i < kNodes; ++i)
      records[i] = format_record(profiles.time[k], profiles.x[i], profiles.u[k][i]);
    benchmark::DoNotOptimize(records);
    benchmark::ClobberMemory();
    k = (k + 1) % kSteps;
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_StepRecordsFull);

}  // namespace

int main(int argc, char** argv) {
  if (!check_output()) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
