// pevora: reads the deck pevora.dat, marches the diffusion profile in time and
// writes every step's profile to pevora.out. No arguments, no dialogue.
#include "driver/model_setup.h"
#include "driver/run_parameters.h"
#include "driver/time_march.h"
#include "platform/files.h"
#include "platform/fp_environment.h"
#include "textio/fatal_reports.h"

int main() {
  using namespace pevora;
  // Signals first: from here on none of them can cut a record or end the
  // run unreported.
  textio::route_console_events();
  platform::guard_standard_streams();
  platform::set_up_floating_point();

  const driver::RunFiles files = driver::open_files();
  const driver::RunParameters& run = driver::read_deck(*files.deck);
  driver::ModelState& model = driver::set_up_model(run);
  driver::march(model, run, *files.results);
  textio::end_run(0);
}
