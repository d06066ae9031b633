// pevora: reads the deck pevora.dat, marches the diffusion profile in time and
// writes every step's profile to pevora.out. No dialogue; arguments are
// ignored, except --help or --version given alone.
#include "driver/entry_options.h"
#include "driver/model_setup.h"
#include "driver/run_parameters.h"
#include "driver/time_march.h"
#include "platform/fp_environment.h"
#include "runtime/console_events.h"
#include "runtime/fatal_reports.h"

int main(int argc, char** argv) {
  using namespace pevora;
  if (int status = 0; driver::answer_entry_option(argc, argv, status)) return status;
  platform::set_up_floating_point();
  runtime::route_console_events();

  const driver::RunFiles files = driver::open_files();
  const driver::RunParameters& run = driver::read_deck(*files.deck);
  driver::ModelState& model = driver::set_up_model(run);
  driver::march(model, run, *files.results);
  runtime::end_run(0);
}
