// Reading a whole deck through FreeFormReader, in the order the program reads
// it: five header lines and the groups between them. The deck sits in an
// anonymous in-memory file, so the figures are the reader's own cost plus one
// read call, not the disk's.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "runtime/connections.h"
#include "runtime/deck_connection.h"
#include "textio/free_form_reader.h"

namespace {

using pevora::runtime::UnitConnection;
using pevora::textio::FreeFormReader;
using pevora::textio::ItemTarget;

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

struct Deck {
  double length, diffusivity, decay, rate_factor;
  std::int32_t node_count;
  double time_step, end_time, theta;
  std::int32_t source_count;
  double source_position[11], source_strength[11];
  double point_position, point_decay;
};

// The deck in an in-memory file, connected as unit 5.
struct DeckFile {
  UnitConnection connection;

  explicit DeckFile(std::string_view text) {
    connection.unit_number = 5;
    std::snprintf(connection.full_path, sizeof connection.full_path, "/bench/pevora.dat");
    connection.handle = ::memfd_create("pevora.dat", MFD_CLOEXEC);
    if (connection.handle < 0 ||
        ::write(connection.handle, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      std::perror("read_deck_bench: memfd");
      std::_Exit(1);
    }
  }
  ~DeckFile() { ::close(connection.handle); }
};

pevora::textio::ReaderBuffer buffer;
std::optional<pevora::runtime::DeckConnection> source;
std::optional<FreeFormReader> reader;

void read_deck(const UnitConnection& connection, Deck& deck) {
  ::lseek(connection.handle, 0, SEEK_SET);
  source.emplace(connection);
  reader.emplace(*source, *source, buffer);
  char header[pevora::textio::kHeaderWidth];
  reader->read_header_line(header);
  reader->read_group({ItemTarget::real(deck.length), ItemTarget::real(deck.diffusivity),
                      ItemTarget::real(deck.decay), ItemTarget::real(deck.rate_factor),
                      ItemTarget::integer(deck.node_count)});
  reader->read_header_line(header);
  reader->read_group({ItemTarget::real(deck.time_step), ItemTarget::real(deck.end_time),
                      ItemTarget::real(deck.theta)});
  reader->read_header_line(header);
  reader->read_group({ItemTarget::integer(deck.source_count)});
  reader->read_header_line(header);
  for (std::int32_t j = 1; j <= deck.source_count && j <= 10; ++j)
    reader->read_group(
        {ItemTarget::real(deck.source_position[j]), ItemTarget::real(deck.source_strength[j])});
  reader->read_header_line(header);
  reader->read_group({ItemTarget::real(deck.point_position), ItemTarget::real(deck.point_decay)});
}

bool check(const char* name, bool ok) {
  if (!ok) std::fprintf(stderr, "read_deck_bench: %s deck read wrongly\n", name);
  return ok;
}

bool check_output() {
  Deck d{};
  {
    DeckFile file(kOverviewDeck);
    read_deck(file.connection, d);
  }
  bool ok = check("overview", d.length == 1.0 && d.diffusivity == 1.0 && d.decay == 0.0 &&
                                  d.rate_factor == 1.0 && d.node_count == 9 &&
                                  d.time_step == 0.01 && d.end_time == 0.5 && d.theta == 0.5 &&
                                  d.source_count == 1 && d.source_position[1] == 0.5 &&
                                  d.source_strength[1] == 2.0 && d.point_position == 0.3 &&
                                  d.point_decay == 5.0);
  Deck t{};
  {
    DeckFile file(kTenSourceDeck);
    read_deck(file.connection, t);
  }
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
  DeckFile file(text);
  Deck deck{};
  for (auto _ : state) {
    read_deck(file.connection, deck);
    benchmark::DoNotOptimize(deck);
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
