// run_many's decks on threads of the package's own: each worker takes the
// next deck as a lane frees (or one deck at a time), reads a deck file
// itself, marches, finds the run's warnings and leaves the outcome for the
// caller, all without the interpreter. The caller's thread alone turns
// outcomes into Python objects, as they come; no worker ever waits for the
// interpreter's lock, so the workers start together and march side by side.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "deck_findings.h"
#include "deck_run.h"
#include "interruptible_read.h"
#include "model/run_parameters.h"

namespace pevora::python {

// A deck of a sweep: its fields, or the deck file to read for them.
struct SweepDeck {
  std::size_t number = 0;  // its place among the caller's decks
  std::optional<model::RunParameters> fields;
  std::string path;  // when there are no fields
};

// What became of one deck.
struct SweepOutcome {
  enum class Kind {
    kRun,        // out and warnings
    kFailure,    // the run's report: failure
    kDeckError,  // the deck file's reader's error: failure
    kOsError,    // the deck file would not open: os_code
  };
  std::size_t number = 0;
  Kind kind = Kind::kRun;
  model::RunParameters run;  // the fields it ran with (read, for a file)
  RunOutput out;
  std::vector<RunWarning> warnings;
  DeckFailure failure;  // for kFailure, its RunFailure part only
  int os_code = 0;
};

class Sweep {
 public:
  // `lanes`: 1 for one deck at a time on each worker, else 2, 4 or 8 (as
  // model::lanes_available allows).
  Sweep(std::vector<SweepDeck> decks, std::int32_t keep_every, std::int32_t lanes);
  ~Sweep();  // stop()
  Sweep(const Sweep&) = delete;
  Sweep& operator=(const Sweep&) = delete;

  // Starts `workers` threads, each with every signal it may hold back held
  // back, so that the caller's thread takes them, and a stack of
  // kWorkerStackBytes whatever the stack limit. Throws std::system_error
  // when the system gives no more threads (those started are stopped).
  void start(std::size_t workers);

  static constexpr std::size_t kWorkerStackBytes = std::size_t{8} << 20;

  // The next outcome, waiting up to `milliseconds` for one; none when the
  // wait ran out, or when every deck is in (then `all_in`). What ended a
  // worker other than a stop (a block of memory the system refused) is
  // rethrown here, once the others have stopped.
  std::optional<SweepOutcome> next(int milliseconds, bool& all_in);

  // Tells the workers to stop (a run looks every kCheckSteps steps, a read
  // that waits wakes at once) and waits for them to end.
  void stop();
  // stop(), and the wake-up handle given back: for when the caller is done.
  void close();

 private:
  class Queue;

  void work();
  static void* worker_start(void* sweep);
  void leave(SweepOutcome&& outcome);

  std::vector<SweepDeck> decks_;
  RunRequest request_;
  std::int32_t lanes_;
  Stop stop_;
  std::vector<pthread_t> workers_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_deck_ = 0;  // under mutex_
  std::deque<SweepOutcome> outcomes_;
  std::size_t working_ = 0;
  std::exception_ptr failure_;
};

}  // namespace pevora::python
