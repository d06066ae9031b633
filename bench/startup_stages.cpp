// pevora's start-up cut short: the program's own image (the same libraries,
// linked the same way) running the steps of src/driver/main.cpp up to STAGE
// and then ending as a run ends, so that run_startup.sh can show what each
// step of a start adds.
//
//   startup_stages STAGE
//
//   0  nothing: the image's start (mapping, relocation, the C library's and
//      the C++ run-time's start-up) and the ending alone
//   1  the signal handlers
//   2  the standard streams guarded, the stack for the walk's faults, the
//      entry options looked at (STAGE is none of them) and the floating
//      point set up
//   3  the deck and the result file connected
//   4  the deck read and the model set up
//   5  the march: every record written (a whole run)
//
// The steps are main's, in its order; keep them in step with it.
#include <cstdlib>

#include "driver/deck_check.h"
#include "driver/deck_reader.h"
#include "driver/entry_options.h"
#include "driver/result_file_sink.h"
#include "model/model_setup.h"
#include "model/run_parameters.h"
#include "model/time_march.h"
#include "platform/files.h"
#include "platform/fp_environment.h"
#include "platform/stack_walk.h"
#include "runtime/connections.h"
#include "runtime/console_events.h"
#include "runtime/fatal_reports.h"
#include "textio/free_form_reader.h"

namespace {

pevora::textio::ReaderBuffer deck_buffer;
pevora::model::RunParameters run_parameters;
pevora::model::ModelState model_state;

}  // namespace

int main(int argc, char** argv) {
  using namespace pevora;
  const int stage = argc == 2 ? std::atoi(argv[1]) : -1;
  if (stage < 0 || stage > 5) return 2;
  if (stage < 1) runtime::end_run(0);
  runtime::route_console_events();
  if (stage < 2) runtime::end_run(0);
  platform::guard_standard_streams();
  platform::guard_stack_walks();
  if (int status = 0; driver::answer_entry_option(argc, argv, status)) return status;
  platform::set_up_floating_point();
  if (driver::asks_for_check(argc, argv)) return driver::check_deck();
  if (stage < 3) runtime::end_run(0);
  const runtime::RunFiles files = runtime::open_run_files();
  if (stage < 4) runtime::end_run(0);
  driver::read_deck(*files.deck, deck_buffer, run_parameters);
  model::set_up_model(run_parameters, model_state);
  if (stage < 5) runtime::end_run(0);
  static driver::ResultFileSink results(*files.results, model_state.x, run_parameters.node_count);
  model::march(model_state, run_parameters, results);
  runtime::end_run(0);
}
