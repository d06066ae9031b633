#include "driver/time_march.h"

#include <cstring>

#include "runtime/checks.h"
#include "runtime/write_record.h"

namespace pevora::driver {

using textio::Field;
using textio::kTimeColumn;
using textio::kValueColumn;

ResultFileSink::ResultFileSink(runtime::UnitConnection& results, const double* x,
                               std::int32_t node_count)
    : results_(results) {
  runtime::check_index(static_cast<long long>(node_count) + 1, 0, model::kMaxInterior + 1);
  for (std::int32_t i = 0; i <= node_count + 1; ++i) {
    records_[i] = textio::format_record(0.0, x[i], 0.0);
  }
}

// The step's records are laid out first and then handed over one write each:
// the file sees the same records in the same order, and the formatting runs
// in one warm loop instead of between system calls.
void ResultFileSink::take_step(std::int32_t, double time, const double* u,
                               std::int32_t node_count) {
  const Field time_field = textio::format_field(time);
  for (std::int32_t i = 0; i <= node_count + 1; ++i) {
    std::memcpy(records_[i].data() + kTimeColumn, time_field.data(), time_field.size());
    textio::write_field(u[i], records_[i].data() + kValueColumn);
  }
  for (std::int32_t i = 0; i <= node_count + 1; ++i) {
    runtime::write_record(results_, records_[i].data(), records_[i].size());
  }
}

}  // namespace pevora::driver
