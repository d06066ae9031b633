// Reading a whole deck the way the program does: the driver's read_deck
// through FreeFormReader, five header lines and the groups between them. The
// deck's bytes come from memory, so the figures are the reader's own cost,
// with no system call and no disk.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "driver/deck_reader.h"
#include "model/run_parameters.h"
#include "textio/deck_source.h"
#include "textio/free_form_reader.h"

namespace {

using pevora::model::RunParameters;
using pevora::textio::FreeFormReader;

// The example deck of the manual: nine nodes, one source.
constexpr std::string_view kOverviewDeck =
    "rod: length, diffusivity, decay, rate factor, interior nodes\n"
    "1.0 1.0 0.0 1.0 9\n"
    "time step, end time, theta\n"
    "0.01 0.5 0.5\n"
    "number of sources\n"
    "1\n"
    "source position and strength\n"
    "0.5 2.0\n"
    "point loss position and coefficient\n"
    "0.3 5.0\n";

// A full source table with CR LF line ends, commas, exponents, a repeat count
// and a group split over two lines.
constexpr std::string_view kTenSourceDeck =
    "rod: length, diffusivity, decay, rate factor, interior nodes\r\n"
    "1.0E0, 1.25d-1, 0.0,\r\n"
    " 1.0, 50\r\n"
    "time step, end time, theta\r\n"
    "1.0e-5 0.961535 0.5\r\n"
    "number of sources\r\n"
    "10\r\n"
    "source position and strength\r\n"
    "0.05, 2*1.5\r\n"
    "0.15 -0.25\r\n"
    "0.25 3.0\r\n"
    "0.35 0.125\r\n"
    "0.45, .5\r\n"
    "0.55 2.\r\n"
    "0.65 +1.0E+00\r\n"
    "0.75 7.5e-1\r\n"
    "0.85 1\r\n"
    "0.95 0.001\r\n"
    "point loss position and coefficient\r\n"
    "0.75 5.0 trailing text is never read\r\n";

// The deck's bytes from memory, handed over in the pieces the reader asks for.
class MemorySource final : public pevora::textio::DeckSource {
 public:
  explicit MemorySource(std::string_view text) : text_(text) {}
  long read(unsigned char* buffer, std::size_t size, int&) override {
    const std::size_t n = size < text_.size() - at_ ? size : text_.size() - at_;
    std::memcpy(buffer, text_.data() + at_, n);
    at_ += n;
    return static_cast<long>(n);
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// A deck that fails to read is a broken benchmark: say where, and stop.
class AbortOnError final : public pevora::textio::DeckErrors {
 public:
  [[noreturn]] void fail(const pevora::textio::ReadError& error) override {
    std::fprintf(stderr, "read_deck_bench: error %d at line %lld, column %lld\n",
                 static_cast<int>(error.kind), static_cast<long long>(error.line),
                 static_cast<long long>(error.column));
    std::_Exit(1);
  }
};

pevora::textio::ReaderBuffer buffer;  // 64 KiB, as the program keeps it: off the stack

void read_deck(std::string_view text, RunParameters& run) {
  MemorySource source(text);
  AbortOnError errors;
  FreeFormReader reader(source, errors, buffer);
  pevora::driver::read_deck(reader, run);
}

bool check(const char* name, bool ok) {
  if (!ok) std::fprintf(stderr, "read_deck_bench: %s deck read wrongly\n", name);
  return ok;
}

bool check_output() {
  RunParameters d;
  read_deck(kOverviewDeck, d);
  bool ok = check("overview", d.length == 1.0 && d.diffusivity == 1.0 && d.decay == 0.0 &&
                                  d.rate_factor == 1.0 && d.node_count == 9 &&
                                  d.time_step == 0.01 && d.end_time == 0.5 && d.theta == 0.5 &&
                                  d.source_count == 1 && d.source_position[1] == 0.5 &&
                                  d.source_strength[1] == 2.0 && d.point_position == 0.3 &&
                                  d.point_decay == 5.0);
  RunParameters t;
  read_deck(kTenSourceDeck, t);
  const double positions[] = {0.05, 0.15, 0.25, 0.35, 0.45, 0.55, 0.65, 0.75, 0.85, 0.95};
  const double strengths[] = {1.5, -0.25, 3.0, 0.125, 0.5, 2.0, 1.0, 0.75, 1.0, 0.001};
  bool sources_ok = t.source_count == 10;
  for (int j = 0; j < 10; ++j)
    sources_ok = sources_ok && t.source_position[j + 1] == positions[j] &&
                 t.source_strength[j + 1] == strengths[j];
  // "0.05, 2*1.5" gives the first source's strength 1.5 and leaves the rest
  // of the repeat behind with its line.
  ok = check("ten-source", t.length == 1.0 && t.diffusivity == 0.125 && t.decay == 0.0 &&
                               t.rate_factor == 1.0 && t.node_count == 50 &&
                               t.time_step == 1.0e-5 && t.end_time == 0.961535 && t.theta == 0.5 &&
                               sources_ok && t.point_position == 0.75 && t.point_decay == 5.0) &&
       ok;
  return ok;
}

void read_deck_bench(benchmark::State& state, std::string_view text) {
  RunParameters run;
  for (auto _ : state) {
    read_deck(text, run);
    benchmark::DoNotOptimize(run);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_ReadOverviewDeck(benchmark::State& state) { read_deck_bench(state, kOverviewDeck); }
BENCHMARK(BM_ReadOverviewDeck);

void BM_ReadTenSourceDeck(benchmark::State& state) { read_deck_bench(state, kTenSourceDeck); }
BENCHMARK(BM_ReadTenSourceDeck);

}  // namespace

int main(int argc, char** argv) {
  if (!check_output()) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
