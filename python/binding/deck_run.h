// One deck's run inside the interpreter: the model's own set-up and march,
// every kept step's profile kept as doubles, and every end of the run that
// the program would report turned into an exception on the calling thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "block_memory.h"
#include "model/run_parameters.h"
#include "model/time_march.h"
#include "signal_mask.h"

namespace pevora::python {

// A report the program would have ended with: its catalog entry and its
// report line as the program prints it (without the line end).
struct RunFailure {
  int error_number = 0;
  bool severe = true;
  std::string text;         // the catalog text, placeholders filled
  std::string report_line;  // "pevora: severe (161): Program Exception - array bounds exceeded"
  std::string os_text;      // the system's text of a refused read (39), else empty
};

// A deck reader's failure: the failure, and where in the deck it arose.
struct DeckFailure : RunFailure {
  long long line = 0;              // 1-based
  long long column = 0;            // 1-based, in bytes
  std::string item;                // the value being read: "theta", "source 2 position"
  std::vector<std::string> notes;  // where, what was found, the likely causes (error_notes)
};

// The run was stopped from outside: a signal handler raised (the Python
// error is set) or another thread asked it to stop.
struct Interrupted {};

struct RunRequest {
  std::int32_t keep_every = 1;  // keep steps k, 2k, ... and always the last
  // Set by another thread to stop the run; looked at every kCheckSteps steps.
  const std::atomic<bool>* cancel = nullptr;
  // Called every kCheckSteps steps with the steps taken, on the run's thread;
  // throws Interrupted to stop the run.
  std::function<void(std::int32_t steps)> at_checkpoint;
};

inline constexpr std::int32_t kCheckSteps = 1024;

struct RunOutput {
  python::BlockVector<double> time;  // kept steps
  python::BlockVector<double> x;     // node_count + 2
  python::BlockVector<double> u;     // kept steps x (node_count + 2)
  std::int32_t steps = 0;
  model::StopRule stop = model::StopRule::kEndTime;
  // The first step whose profile holds a NaN, its time and the first such
  // node; 0 when none does.
  std::int32_t nan_step = 0;
  double nan_time = 0.0;
  std::int32_t nan_node = 0;
};

// Sets up and marches the deck's model in the program's floating-point
// environment (the caller's comes back afterwards). Throws RunFailure for a
// capacity report, Interrupted when stopped.
RunOutput run_deck(const model::RunParameters& run, const RunRequest& request);

// Where run_decks takes its decks and leaves their runs; called on the
// running thread.
class DeckQueue {
 public:
  // The next deck and its number; false when none is left.
  virtual bool next(std::size_t& number, model::RunParameters& run) = 0;
  // The deck's output, run_deck's to the last bit.
  virtual void done(std::size_t number, const model::RunParameters& run, RunOutput&& out) = 0;
  // The report run_deck would have thrown for the deck.
  virtual void failed(std::size_t number, const RunFailure& failure) = 0;

 protected:
  ~DeckQueue() = default;
};

// Runs the queue's decks side by side in `lanes` lanes (2, 4 or 8, as
// model::lanes_available allows), in the program's floating-point
// environment, taking each next deck as a lane frees. A deck that fails is
// handed to `failed` and the others run on; Interrupted, and what the queue
// throws, end the whole run.
void run_decks(DeckQueue& queue, const RunRequest& request, std::int32_t lanes);

// Takes the ends of runs on this thread while it lives: a report throws
// RunFailure instead of ending the process, without the call-stack table
// (whose walk would open every loaded object's file and keep its line
// tables), and the thread's signal mask, which a report changes on its way,
// is the caller's again afterwards.
class ReportsThrow {
 public:
  ReportsThrow();
  ~ReportsThrow();
  ReportsThrow(const ReportsThrow&) = delete;
  ReportsThrow& operator=(const ReportsThrow&) = delete;

 private:
  python::SignalMask caller_mask_;
};

}  // namespace pevora::python
