// The model to the last bit: what set-up builds from a deck and what a few
// steps make of the profile, compared bit for bit against values recorded as
// hexadecimal floating-point literals. Seven printed digits hide a change in
// the last bits of the arithmetic; these do not.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "driver/deck_reader.h"
#include "driver/result_file_sink.h"
#include "model/model_setup.h"
#include "model/run_parameters.h"
#include "model/time_march.h"
#include "runtime/connections.h"
#include "test_support.h"

namespace {

using pevora::model::ModelState;
using pevora::model::RunParameters;

// Three nodes, three sources on node 2 (added in source order) and a point
// loss exactly half a spacing from nodes 1 and 2, which enters both diagonals.
constexpr const char* kSharedNodeAndTieDeck =
    "rod: three nodes with a distributed loss and a rate factor\n"
    "1.0 1.0 0.2 1.5 3\n"
    "time step, end time, theta\n"
    "0.01 0.03 0.6\n"
    "number of sources\n"
    "3\n"
    "source positions and strengths: all three on node 2\n"
    "0.5 2.0\n"
    "0.5 -1.0\n"
    "0.4 0.3\n"
    "point loss exactly half a spacing from nodes 1 and 2\n"
    "0.375 5.0\n";

// What set_up_model must produce for one deck. The lists start at element 0, while the model's row
// and source arrays start at 1, so each comparison supplies the offset. For the shared-node deck,
// length 1 and 3 nodes give a spacing of 1/4, and theta 0.6 gives an explicit weight of 0.4.
struct SetUpGolden {
  double spacing, spacing_sq, half_spacing, step_factor, explicit_weight;
  // In the shared-node deck the loss at 0.375 is equally far from nodes 1 and 2, and the recorded
  // choice is the upper one, 2.
  std::int32_t point_node;
  std::vector<std::int32_t> source_node;  // sources 1..M
  std::vector<double> x;                  // nodes 0..N+1
  // In the shared-node deck b is about 1.3348 in rows 1 and 2 but 1.2898 in row 3. The difference,
  // 0.045, is theta 0.6 times the step factor 0.015 times the point loss 5, so the tie shows in
  // both diagonals.
  std::vector<double> a, b;               // rows 1..N; c equals a
  // The right-hand side's factors that every step shares.
  double explicit_factor;
  // Unlike the diagonals, this list gives the point loss to one node even in a tie: the
  // shared-node deck has 0.2, 5.2 and 0.2, with the 5 added at node 2 only.
  std::vector<double> loss_coefficient;  // nodes 1..N
  struct SourceTerm {
    std::int32_t node;
    double term;
  };
  // A flat list of what the model keeps node by node. With a step factor of 0.015, the strengths
  // 2.0, -1.0 and 0.3 become 0.03, -0.015 and 0.0045, all at node 2.
  std::vector<SourceTerm> source_terms;  // by node, and in source order within a node
};

// The state after the given number of steps. The recorded p and q fit a forward elimination, with
// p(1) = a(1) / b(1) and q(1) = d(1) / b(1), followed by back substitution from the last row. That
// is why the last q equals u at node N in every entry.
struct StepGolden {
  int steps;
  double time;
  std::vector<double> u;        // nodes 0..N+1
  std::vector<double> d, p, q;  // rows 1..N, as the last step left them
};

struct Golden {
  // Also becomes the last part of the test's name, where GoogleTest accepts only letters, digits
  // and underscores and wants each name unique; hence point_loss although the directory is
  // point-loss.
  const char* name;
  const char* deck_file;  // in the checkout, or nullptr for kSharedNodeAndTieDeck
  SetUpGolden set_up;
  StepGolden step;
};

// Printed by name: the recorded values would fill a line hundreds of columns wide.
void PrintTo(const Golden& golden, std::ostream* os) { *os << golden.name; }

// The recorded values, one array a line.
// clang-format off
const Golden kGoldens[] = {
    {"worked", "examples/worked/pevora.dat",
     {
      .spacing = 0x1p-2, .spacing_sq = 0x1p-4, .half_spacing = 0x1p-3,
      .step_factor = 0x1.47ae147ae147bp-7, .explicit_weight = 0x1p-1,
      .point_node = 1, .source_node = {2},
      .x = {0x0p+0, 0x1p-2, 0x1p-1, 0x1.8p-1, 0x1p+0},
      .a = {-0x1.47ae147ae147bp-4, -0x1.47ae147ae147bp-4, -0x1.47ae147ae147bp-4},
      .b = {0x1.2f5c28f5c28f6p+0, 0x1.28f5c28f5c28fp+0, 0x1.28f5c28f5c28fp+0},
      .explicit_factor = 0x1.47ae147ae147bp-8,
      .loss_coefficient = {0x1.4p+2, 0x0p+0, 0x0p+0},
      .source_terms = {{2, 0x1.47ae147ae147bp-6}},
     },
     {
      .steps = 3, .time = 0x1.eb851eb851eb8p-6,
      .u = {0x0p+0, 0x1.3591216a6edc6p-1, 0x1.cb6f18ef49a52p-1, 0x1.5a9f58f4ee14bp-1, 0x0p+0},
      .d = {0x1.4a15030afaeb3p-1, 0x1.e072c136e797cp-1, 0x1.6d53cb9855f64p-1},
      .p = {-0x1.1485f0e0acd3bp-4, -0x1.1bcddaf3e9b27p-4, -0x1.1bd6ce03e1ca2p-4},
      .q = {0x1.168cdeec19f4ep-1, 0x1.b36acad8da79p-1, 0x1.5a9f58f4ee14bp-1},
     }},
    {"overview", "examples/overview/pevora.dat",
     {
      .spacing = 0x1.999999999999ap-4, .spacing_sq = 0x1.47ae147ae147cp-7, .half_spacing = 0x1.999999999999ap-5,
      .step_factor = 0x1.47ae147ae147bp-7, .explicit_weight = 0x1p-1,
      .point_node = 3, .source_node = {5},
      .x = {0x0p+0, 0x1.999999999999ap-4, 0x1.999999999999ap-3, 0x1.3333333333334p-2, 0x1.999999999999ap-2, 0x1p-1, 0x1.3333333333334p-1, 0x1.6666666666667p-1, 0x1.999999999999ap-1, 0x1.ccccccccccccdp-1, 0x1p+0},
      .a = {-0x1.ffffffffffffep-2, -0x1.ffffffffffffep-2, -0x1.ffffffffffffep-2, -0x1.ffffffffffffep-2, -0x1.ffffffffffffep-2, -0x1.ffffffffffffep-2, -0x1.ffffffffffffep-2, -0x1.ffffffffffffep-2, -0x1.ffffffffffffep-2},
      .b = {0x1p+1, 0x1p+1, 0x1.0333333333333p+1, 0x1p+1, 0x1p+1, 0x1p+1, 0x1p+1, 0x1p+1, 0x1p+1},
      .explicit_factor = 0x1.47ae147ae147bp-8,
      .loss_coefficient = {0x0p+0, 0x0p+0, 0x1.4p+2, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0},
      .source_terms = {{5, 0x1.47ae147ae147bp-6}},
     },
     {
      .steps = 3, .time = 0x1.eb851eb851eb8p-6,
      .u = {0x0p+0, 0x1.36778f22ef714p-2, 0x1.1f7dc1f806c74p-1, 0x1.77fbbf9b27c18p-1, 0x1.bb6287ff0a277p-1, 0x1.d6f3f53a6a44bp-1, 0x1.c48eb4b61198ep-1, 0x1.8b52152bb4f98p-1, 0x1.2ab7c44b0a098p-1, 0x1.408aca74ac195p-2, 0x0p+0},
      .d = {0x1.4d715c4dd81b5p-2, 0x1.355fc059bdd18p-1, 0x1.8beda56b74d7p-1, 0x1.cf4d35934b4bfp-1, 0x1.edef4c1a46a95p-1, 0x1.d7fa64391392ep-1, 0x1.9f00edd6dc21ep-1, 0x1.3fa3cb630e901p-1, 0x1.565dd09e4e292p-2},
      .p = {-0x1.ffffffffffffep-3, -0x1.111111111111p-2, -0x1.0ea929ba144cap-2, -0x1.121cfb2b78c12p-2, -0x1.125c5ecbfdbc2p-2, -0x1.1260ebcd06806p-2, -0x1.12613f71a73bp-2, -0x1.126145730299fp-2, -0x1.126145e1632dfp-2},
      .q = {0x1.4d715c4dd81b5p-3, 0x1.76753fe191f42p-2, 0x1.02ca05ab329afp-1, 0x1.3d50ecb0e97b2p-1, 0x1.5db2f328352f4p-1, 0x1.5aa1d351a6862p-1, 0x1.3b478abb52ca9p-1, 0x1.ff8bf286d3edep-2, 0x1.408aca74ac195p-2},
     }},
    {"point_loss", "examples/point-loss/pevora.dat",
     {
      .spacing = 0x1.999999999999ap-4, .spacing_sq = 0x1.47ae147ae147cp-7, .half_spacing = 0x1.999999999999ap-5,
      .step_factor = 0x1.47ae147ae147bp-6, .explicit_weight = 0x0p+0,
      .point_node = 14, .source_node = {6},
      .x = {0x0p+0, 0x1.999999999999ap-4, 0x1.999999999999ap-3, 0x1.3333333333334p-2, 0x1.999999999999ap-2, 0x1p-1, 0x1.3333333333334p-1, 0x1.6666666666667p-1, 0x1.999999999999ap-1, 0x1.ccccccccccccdp-1, 0x1p+0, 0x1.199999999999ap+0, 0x1.3333333333334p+0, 0x1.4cccccccccccdp+0, 0x1.6666666666667p+0, 0x1.8p+0, 0x1.999999999999ap+0, 0x1.b333333333334p+0, 0x1.ccccccccccccdp+0, 0x1.e666666666667p+0, 0x1p+1},
      .a = {-0x1.ffffffffffffep-1, -0x1.ffffffffffffep-1, -0x1.ffffffffffffep-1, -0x1.ffffffffffffep-1, -0x1.ffffffffffffep-1, -0x1.ffffffffffffep-1, -0x1.ffffffffffffep-1, -0x1.ffffffffffffep-1, -0x1.ffffffffffffep-1, -0x1.ffffffffffffep-1, -0x1.ffffffffffffep-1, -0x1.ffffffffffffep-1, -0x1.ffffffffffffep-1, -0x1.ffffffffffffep-1, -0x1.ffffffffffffep-1, -0x1.ffffffffffffep-1, -0x1.ffffffffffffep-1, -0x1.ffffffffffffep-1, -0x1.ffffffffffffep-1},
      .b = {0x1.804189374bc6ap+1, 0x1.804189374bc6ap+1, 0x1.804189374bc6ap+1, 0x1.804189374bc6ap+1, 0x1.804189374bc6ap+1, 0x1.804189374bc6ap+1, 0x1.804189374bc6ap+1, 0x1.804189374bc6ap+1, 0x1.804189374bc6ap+1, 0x1.804189374bc6ap+1, 0x1.804189374bc6ap+1, 0x1.804189374bc6ap+1, 0x1.804189374bc6ap+1, 0x1.b374bc6a7ef9dp+1, 0x1.804189374bc6ap+1, 0x1.804189374bc6ap+1, 0x1.804189374bc6ap+1, 0x1.804189374bc6ap+1, 0x1.804189374bc6ap+1},
      .explicit_factor = 0x0p+0,
      .loss_coefficient = {0x1.999999999999ap-4, 0x1.999999999999ap-4, 0x1.999999999999ap-4, 0x1.999999999999ap-4, 0x1.999999999999ap-4, 0x1.999999999999ap-4, 0x1.999999999999ap-4, 0x1.999999999999ap-4, 0x1.999999999999ap-4, 0x1.999999999999ap-4, 0x1.999999999999ap-4, 0x1.999999999999ap-4, 0x1.999999999999ap-4, 0x1.419999999999ap+4, 0x1.999999999999ap-4, 0x1.999999999999ap-4, 0x1.999999999999ap-4, 0x1.999999999999ap-4, 0x1.999999999999ap-4},
      .source_terms = {{6, 0x1.47ae147ae147bp-4}},
     },
     {
      .steps = 3, .time = 0x1.eb851eb851eb8p-5,
      .u = {0x0p+0, 0x1.6e865bbda4bebp-2, 0x1.4172899060c11p-1, 0x1.9b3fa80939d44p-1, 0x1.d29a9b15d7d2fp-1, 0x1.f71dbf48ec888p-1, 0x1.0a7a008250f1ep+0, 0x1.054ff20b476bdp+0, 0x1.01525b367dbe6p+0, 0x1.fbd081db2b4ffp-1, 0x1.f3b78c2b8fe04p-1, 0x1.e6cf39b231de3p-1, 0x1.cfdacf1721e23p-1, 0x1.a774c05498602p-1, 0x1.6519e0624d6d7p-1, 0x1.92e06587938aap-1, 0x1.9d04dc1155e2p-1, 0x1.8015c099e1076p-1, 0x1.348ca2442cdc4p-1, 0x1.6459892fab152p-2, 0x0p+0},
      .d = {0x1.c969a93ce7ef8p-2, 0x1.72795b8a66207p-1, 0x1.be8462a49441ep-1, 0x1.e66150a52eda6p-1, 0x1.fecc3a329e47cp-1, 0x1.1f179f752a0b8p+0, 0x1.04a94522656ap+0, 0x1.01429e563d2c6p+0, 0x1.fe19433b73138p-1, 0x1.f986c3dcd54bcp-1, 0x1.f1d490eb4952p-1, 0x1.e239f19c596d8p-1, 0x1.c24260bfe97bp-1, 0x1.848677cc5d8a3p-1, 0x1.b750b9f8ddc0cp-1, 0x1.c4ebe54bee049p-1, 0x1.af746a41235a8p-1, 0x1.6c015bc907658p-1, 0x1.c4a9ca8017ff5p-2},
      .p = {-0x1.551b1e30188f4p-2, -0x1.7fae275628c34p-2, -0x1.85c07e48784bep-2, -0x1.86a22dc975d1ap-2, -0x1.86c3085b9f4e9p-2, -0x1.86c7d12c5e072p-2, -0x1.86c8838cf528fp-2, -0x1.86c89d876c1d7p-2, -0x1.86c8a14ffa8e5p-2, -0x1.86c8a1dd096bap-2, -0x1.86c8a1f194839p-2, -0x1.86c8a1f4926f5p-2, -0x1.86c8a1f501fb4p-2, -0x1.5307dd3247b2dp-2, -0x1.7f63a08481e1p-2, -0x1.85b5b2a5318cp-2, -0x1.86a09b9d0f76ap-2, -0x1.86c2cdcb0789ap-2, -0x1.86c7c8a4ebbf6p-2},
      .q = {0x1.30bd1941a5f2bp-3, 0x1.4eb712b331e18p-2, 0x1.d34d6c2e1b744p-2, 0x1.12ad1807c491ap-1, 0x1.2bbd4f14dfa38p-1, 0x1.4d822051aff0bp-1, 0x1.4639625301b4ap-1, 0x1.40d9501fc56bdp-1, 0x1.3d1c316690094p-1, 0x1.39f03e45c38e7p-1, 0x1.35ca81bada5d1p-1, 0x1.2e40e0101ab68p-1, 0x1.1f2d6dd692068p-1, 0x1.bf6dfd6c87285p-2, 0x1.f07b4a8339313p-2, 0x1.0ad871ccd7e15p-1, 0x1.0a61cbeff282p-1, 0x1.e11d6034a071dp-2, 0x1.6459892fab152p-2},
     }},
    {"shared_node_and_tie", nullptr,
     {
      .spacing = 0x1p-2, .spacing_sq = 0x1p-4, .half_spacing = 0x1p-3,
      .step_factor = 0x1.eb851eb851eb8p-7, .explicit_weight = 0x1.999999999999ap-2,
      .point_node = 2, .source_node = {2, 2, 2},
      .x = {0x0p+0, 0x1p-2, 0x1p-1, 0x1.8p-1, 0x1p+0},
      .a = {-0x1.26e978d4fdf3bp-3, -0x1.26e978d4fdf3bp-3, -0x1.26e978d4fdf3bp-3},
      .b = {0x1.55b573eab367ap+0, 0x1.55b573eab367ap+0, 0x1.4a305532617c2p+0},
      .explicit_factor = 0x1.89374bc6a7efap-8,
      .loss_coefficient = {0x1.999999999999ap-3, 0x1.4cccccccccccdp+2, 0x1.999999999999ap-3},
      .source_terms = {{2, 0x1.eb851eb851eb8p-6}, {2, -0x1.eb851eb851eb8p-7}, {2, 0x1.26e978d4fdf3bp-8}},
     },
     {
      .steps = 3, .time = 0x1.eb851eb851eb8p-6,
      .u = {0x0p+0, 0x1.02be17bc5a902p-1, 0x1.5db946bcd3cbbp-1, 0x1.181b1e817ee28p-1, 0x0p+0},
      .d = {0x1.270263ef46b96p-1, 0x1.85379148f39c3p-1, 0x1.36eba062c51b4p-1},
      .p = {-0x1.b9e1c6280ba91p-4, -0x1.bf15d4d6a1f39p-4, -0x1.cef0b8b553e22p-4},
      .q = {0x1.ba071c4be6535p-2, 0x1.3f2652e6e526cp-1, 0x1.181b1e817ee28p-1},
     }},
};
// clang-format on

std::string deck_text(const Golden& g) {
  if (g.deck_file == nullptr) return kSharedNodeAndTieDeck;
  return pevora::testing::checkout_file(g.deck_file);
}

using pevora::testing::memory_connection;

// Comparing the bits as integers tells 0.0 from -0.0 and lets no rounding difference through,
// which comparing with a tolerance would.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Elements first..first+want.size()-1 of `got`, bit for bit.
void expect_bits(const char* what, const double* got, int first, const std::vector<double>& want) {
  // The recorded list alone sets how many elements are compared, so got must reach at least that
  // far. The index i is the model's own: with first = 1 the first failure reads a(1), not a(0).
  for (std::size_t k = 0; k < want.size(); ++k) {
    const int i = first + static_cast<int>(k);
    EXPECT_EQ(bits(got[i]), bits(want[k]))
        << what << "(" << i << ") is " << std::hexfloat << got[i] << ", expected " << want[k];
  }
}

// A macro rather than a function, so that the message can quote the expression and a failure
// points to the caller's line. The arguments are evaluated again when the check fails, so they
// must have no side effects.
#define EXPECT_SAME_BITS(got, want) \
  EXPECT_EQ(bits(got), bits(want))  \
      << #got " is " << std::hexfloat << (got) << ", expected " << (want)

// The golden's deck, read as the program reads it.
void read_golden_deck(const Golden& g, RunParameters& run) {
  pevora::runtime::UnitConnection deck = memory_connection(5, "/memory/file", deck_text(g));
  // One buffer serves every deck read here and stays off the stack. The handle may be closed once
  // read_deck returns, since the callers go on with run alone.
  static pevora::textio::ReaderBuffer buffer;
  pevora::driver::read_deck(deck, buffer, run);
  close(deck.handle);
}

// Each of the four recorded decks goes through both tests below.
class ModelGolden : public ::testing::TestWithParam<Golden> {};

TEST_P(ModelGolden, SetUp) {
  const Golden& g = GetParam();
  const SetUpGolden& w = g.set_up;
  // Both objects are static and so keep the previous deck's contents when several decks run in one
  // process. Set-up therefore has to renew everything compared below, including the source counts
  // per node: the 3-node shared deck comes right after one with 19 nodes.
  static RunParameters run;
  static ModelState m;
  read_golden_deck(g, run);
  pevora::model::set_up_model(run, m);
  const int n = run.node_count;
  // Stops the test if the deck's node count does not match the record, before any array is
  // compared. Three nodes need five positions, counting both ends.
  ASSERT_EQ(w.x.size(), static_cast<std::size_t>(n + 2));
  EXPECT_SAME_BITS(m.spacing, w.spacing);
  EXPECT_SAME_BITS(m.spacing_sq, w.spacing_sq);
  EXPECT_SAME_BITS(m.half_spacing, w.half_spacing);
  EXPECT_SAME_BITS(m.step_factor, w.step_factor);
  EXPECT_SAME_BITS(m.explicit_weight, w.explicit_weight);
  EXPECT_EQ(m.point_node, w.point_node);
  for (std::size_t j = 0; j < w.source_node.size(); ++j)
    EXPECT_EQ(m.source_node[j + 1], w.source_node[j]) << "source " << j + 1;
  expect_bits("x", m.x, 0, w.x);
  expect_bits("a", m.a, 1, w.a);
  expect_bits("b", m.b, 1, w.b);
  // The matrix is symmetric, so the one recorded list serves both off-diagonals.
  expect_bits("c", m.c, 1, w.a);
  EXPECT_SAME_BITS(m.explicit_factor, w.explicit_factor);
  expect_bits("loss_coefficient", m.loss_coefficient, 1, w.loss_coefficient);
  // Walks the flat record while counting through the model's terms node by node. For the
  // shared-node deck, node 1 has none, node 2 takes entries 0 to 2 and node 3 has none, so next
  // ends at 3. The assertion keeps the index inside the record when there are too many terms, and
  // the final check catches too few.
  std::size_t next = 0;
  for (std::int32_t i = 1; i <= n; ++i) {
    for (std::int32_t t = 0; t < m.source_terms_at[i]; ++t, ++next) {
      ASSERT_LT(next, w.source_terms.size()) << "more source terms than expected at node " << i;
      EXPECT_EQ(w.source_terms[next].node, i);
      EXPECT_SAME_BITS(m.source_term[i][t], w.source_terms[next].term);
    }
  }
  EXPECT_EQ(next, w.source_terms.size());
  // The starting profile is 1 at the inner nodes and 0 at both ends, so three nodes give 0, 1, 1,
  // 1, 0.
  std::vector<double> start(static_cast<std::size_t>(n + 2), 1.0);
  start.front() = start.back() = 0.0;
  expect_bits("u", m.u, 0, start);
}

TEST_P(ModelGolden, FirstSteps) {
  const Golden& g = GetParam();
  const StepGolden& w = g.step;
  static RunParameters run;
  static ModelState m;
  read_golden_deck(g, run);
  // The end time the accumulated time reaches after exactly w.steps steps.
  double end = 0.0;
  // Adds the step repeatedly, as the march's clock does, instead of multiplying. A product can
  // differ from the sum in its last bit, and the march might then stop a step early or late. The
  // result replaces the deck's own end time, so it must be set before the march.
  for (int k = 0; k < w.steps; ++k) end = end + run.time_step;
  run.end_time = end;
  pevora::model::set_up_model(run, m);
  pevora::runtime::UnitConnection results = memory_connection(6, "/memory/file", "");
  // The sink is given the node positions, so set-up has to fill m.x first.
  pevora::driver::ResultFileSink sink(results, m.x, run.node_count);
  pevora::model::march(m, run, sink);
  const int n = run.node_count;
  // The file offset after the march is the number of bytes written: one record for each node, ends
  // included, at every step. The worked deck gives 5 x 3 = 15 records. This confirms the number of
  // steps, and also that the output has reached the handle by the time march returns.
  EXPECT_EQ(lseek(results.handle, 0, SEEK_CUR), pevora::testing::kRecord * (n + 2) * w.steps);
  close(results.handle);
  EXPECT_SAME_BITS(m.time, w.time);
  expect_bits("u", m.u, 0, w.u);
  // The march overwrites these work arrays at each step, so only the last step's contents can be
  // compared. They help to show whether a difference in u began in the right-hand side or in the
  // elimination.
  expect_bits("d", m.d, 1, w.d);
  expect_bits("p", m.p, 1, w.p);
  expect_bits("q", m.q, 1, w.q);
}

// Names each case after its deck instead of its index, giving for example
// Decks/ModelGolden.SetUp/worked.
std::string golden_name(const ::testing::TestParamInfo<Golden>& golden) {
  return golden.param.name;
}

INSTANTIATE_TEST_SUITE_P(Decks, ModelGolden, ::testing::ValuesIn(kGoldens), golden_name);

}  // namespace
