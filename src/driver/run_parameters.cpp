#include "driver/run_parameters.h"

#include "runtime/checks.h"
#include "runtime/connections.h"
#include "textio/free_form_reader.h"

namespace pevora::driver {

using model::kMaxSources;
using textio::ItemTarget;

RunFiles open_files() {
  runtime::UnitConnection& deck = runtime::connect_unit(5, "pevora.dat", runtime::Access::kRead);
  runtime::UnitConnection& results = runtime::connect_unit(6, "pevora.out",
                                                           runtime::Access::kWrite);
  return {&deck, &results};
}

void read_deck(const runtime::UnitConnection& deck, RunParameters& run) {
  run = RunParameters{};
  textio::FreeFormReader reader(deck);
  char header[textio::kHeaderWidth];  // taken and never looked at

  reader.read_header_line(header);
  reader.read_group({ItemTarget::real(run.length), ItemTarget::real(run.diffusivity),
                     ItemTarget::real(run.decay), ItemTarget::real(run.rate_factor),
                     ItemTarget::integer(run.node_count)});
  reader.read_header_line(header);
  reader.read_group({ItemTarget::real(run.time_step), ItemTarget::real(run.end_time),
                     ItemTarget::real(run.theta)});
  reader.read_header_line(header);
  reader.read_group({ItemTarget::integer(run.source_count)});
  reader.read_header_line(header);
  for (std::int32_t j = 1; j <= run.source_count; ++j) {
    runtime::check_index(j, 1, kMaxSources);
    reader.read_group(
        {ItemTarget::real(run.source_position[j]), ItemTarget::real(run.source_strength[j])});
  }
  reader.read_header_line(header);
  reader.read_group({ItemTarget::real(run.point_position), ItemTarget::real(run.point_decay)});
}

}  // namespace pevora::driver
