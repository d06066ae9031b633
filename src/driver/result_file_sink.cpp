#include "driver/result_file_sink.h"

#include "runtime/checks.h"
#include "runtime/result_file.h"
#include "textio/result_steps.h"

namespace pevora::driver {

// The readers of result files (pevora-table, the Python package) take the
// steps this writes, and no others.
static_assert(textio::kMinStepRecords == 1 + 2);
static_assert(textio::kMaxStepRecords == std::size_t{model::kMaxInterior} + 2);

ResultFileSink::ResultFileSink(runtime::UnitConnection& results, const double* x,
                               std::int32_t node_count)
    : results_(results) {
  runtime::check_index(static_cast<long long>(node_count) + 1, 0, model::kMaxInterior + 1);
  textio::lay_out_positions(records_, x, static_cast<std::size_t>(node_count + 2));
}

// The step's records are laid out first and then handed over one write each:
// the file sees the same records in the same order, and the formatting runs
// in one warm loop instead of between system calls.
void ResultFileSink::take_step(std::int32_t, double time, const double* u,
                               std::int32_t node_count) {
  textio::lay_out_step(records_, static_cast<std::size_t>(node_count + 2), time, u);
  for (std::int32_t i = 0; i <= node_count + 1; ++i) {
    runtime::write_record(results_, records_[i].data(), records_[i].size());
  }
}

}  // namespace pevora::driver
