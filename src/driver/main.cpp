// pevora: reads the deck pevora.dat, marches the diffusion profile in time and
// writes every step's profile to pevora.out. No dialogue; arguments are
// ignored, except --check, --help or --version as the first.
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

// The run's state lives in static storage, so that the program runs on a
// small stack.
pevora::textio::ReaderBuffer deck_buffer;
pevora::model::RunParameters run_parameters;
pevora::model::ModelState model_state;

}  // namespace

int main(int argc, char** argv) {
  using namespace pevora;
  // Signals first: from here on none of them can cut a record or end the
  // run unreported.
  runtime::route_console_events();
  platform::guard_standard_streams();
  platform::guard_stack_walks();
  if (int status = 0; driver::answer_entry_option(argc, argv, status)) return status;
  platform::set_up_floating_point();
  if (driver::asks_for_check(argc, argv)) return driver::check_deck();

  const runtime::RunFiles files = runtime::open_run_files();
  driver::read_deck(*files.deck, deck_buffer, run_parameters);
  model::set_up_model(run_parameters, model_state);
  // Static as the rest of the run's state: its records would take most of a
  // small stack.
  static driver::ResultFileSink results(*files.results, model_state.x, run_parameters.node_count);
  model::march(model_state, run_parameters, results);
  runtime::end_run(0);
}
