/*
 * Threads made by start() run work(), which either loops in Queue::run_each or hands the same
 * Queue to run_decks; finished decks go through leave() to the caller's next(). One mutex guards
 * the deck index, the outcomes, the count of working threads and the first failure, while decks
 * are read and marched outside it. An unexpected exception in one worker sets stop_ for the others
 * and reaches the caller only after the queued outcomes are drained. start() comes before next(),
 * which otherwise sees no workers and reports all in at once.
 */
#include "sweep.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <system_error>
#include <utility>

#include "deck_reading.h"

namespace pevora::python {

// The decks for one worker's march: the sweep's next deck, read when it is
// a file, and each outcome left with the sweep.
class Sweep::Queue final : public DeckQueue {
 public:
  explicit Queue(Sweep& sweep) : sweep_(sweep) {}

  // Loops past decks that cannot be read, leaving an outcome for each, until one is ready or none
  // remain.
  bool next(std::size_t& number, model::RunParameters& run) override {
    for (;;) {
      // A stopped sweep starts no more decks: one shorter than kCheckSteps
      // steps would never look.
      if (sweep_.stop_.is_set()) throw Interrupted{};
      SweepDeck* deck = nullptr;
      {
        const std::lock_guard<std::mutex> locked(sweep_.mutex_);
        if (sweep_.next_deck_ == sweep_.decks_.size()) return false;
        // Each index is handed out once and decks_ keeps its size, so the deck can be used after
        // the lock is released.
        deck = &sweep_.decks_[sweep_.next_deck_++];
      }
      number = deck->number;
      if (deck->fields) {
        run = *deck->fields;
        return true;
      }
      SweepOutcome outcome;
      outcome.number = number;
      try {
        // A read that waits (a FIFO) wakes when the sweep is stopped.
        run = read_deck_file(deck->path, ReadStops{&sweep_.stop_, {}});
        return true;
      } catch (DeckFailure& f) {
        outcome.kind = SweepOutcome::Kind::kDeckError;
        outcome.failure = std::move(f);
      } catch (const RunFailure& f) {  // the capacity report of an eleventh source
        outcome.kind = SweepOutcome::Kind::kFailure;
        static_cast<RunFailure&>(outcome.failure) = f;
      } catch (const std::system_error& e) {
        outcome.kind = SweepOutcome::Kind::kOsError;
        outcome.os_code = e.code().value();
      }
      sweep_.leave(std::move(outcome));
    }
  }

  void done(std::size_t number, const model::RunParameters& run, RunOutput&& out) override {
    SweepOutcome outcome;
    outcome.number = number;
    outcome.run = run;
    // Taken before out is moved away on the next line.
    outcome.warnings = warnings_of_run(run, out);
    outcome.out = std::move(out);
    sweep_.leave(std::move(outcome));
  }

  void failed(std::size_t number, const RunFailure& f) override {
    SweepOutcome outcome;
    outcome.number = number;
    outcome.kind = SweepOutcome::Kind::kFailure;
    static_cast<RunFailure&>(outcome.failure) = f;
    sweep_.leave(std::move(outcome));
  }

  // One deck at a time, each marched as run() marches it.
  void run_each(const RunRequest& request) {
    std::size_t number = 0;
    model::RunParameters run;
    while (next(number, run)) {
      RunOutput out;
      try {
        out = run_deck(run, request);
      } catch (const RunFailure& f) {
        failed(number, f);
        continue;
      }
      done(number, run, std::move(out));
    }
  }

 private:
  Sweep& sweep_;
};

Sweep::Sweep(std::vector<SweepDeck> decks, std::int32_t keep_every, std::int32_t lanes)
    : decks_(std::move(decks)), lanes_(lanes) {
  request_.keep_every = keep_every;
  // The request points into this object, which therefore has to stay where it is.
  request_.cancel = &stop_.flag();
}

// Workers use the members, so they are joined before any is destroyed.
Sweep::~Sweep() { stop(); }

void Sweep::start(std::size_t workers) {
  sigset_t all;
  sigfillset(&all);
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&all, fault);
  sigset_t caller;
  pthread_sigmask(SIG_BLOCK, &all, &caller);  // what a new thread starts with
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kWorkerStackBytes);
  // With room reserved, push_back cannot throw and lose a running thread that nobody would join.
  workers_.reserve(workers);
  int refused = 0;
  for (std::size_t k = 0; k < workers && refused == 0; ++k) {
    {
      const std::lock_guard<std::mutex> locked(mutex_);
      // Counted before the thread exists: a quick worker could otherwise decrement zero, and the
      // unsigned count would wrap.
      ++working_;
    }
    pthread_t worker;
    refused = pthread_create(&worker, &attributes, &Sweep::worker_start, this);
    if (refused == 0) {
      workers_.push_back(worker);
    } else {
      const std::lock_guard<std::mutex> locked(mutex_);
      --working_;
    }
  }
  pthread_attr_destroy(&attributes);
  pthread_sigmask(SIG_SETMASK, &caller, nullptr);
  if (refused != 0) {
    stop();
    throw std::system_error(refused, std::generic_category(), "no thread for run_many");
  }
}

void* Sweep::worker_start(void* sweep) {
  static_cast<Sweep*>(sweep)->work();
  return nullptr;
}

void Sweep::work() {
  std::exception_ptr failure;
  try {
    Queue queue(*this);
    if (lanes_ == 1) queue.run_each(request_);
    else run_decks(queue, request_, lanes_);
  } catch (const Interrupted&) {  // stopped
  } catch (...) {
    failure = std::current_exception();
  }
  {
    const std::lock_guard<std::mutex> locked(mutex_);
    // Changed together with failure_, so next() cannot see the last worker gone and miss why.
    --working_;
    if (failure && !failure_) failure_ = failure;
  }
  if (failure) stop_.set();
  changed_.notify_all();
}

void Sweep::leave(SweepOutcome&& outcome) {
  {
    const std::lock_guard<std::mutex> locked(mutex_);
    outcomes_.push_back(std::move(outcome));
  }
  changed_.notify_all();
}

std::optional<SweepOutcome> Sweep::next(int milliseconds, bool& all_in) {
  all_in = false;
  std::unique_lock<std::mutex> locked(mutex_);
  changed_.wait_for(locked, std::chrono::milliseconds(milliseconds),
                    [this] { return !outcomes_.empty() || working_ == 0; });
  if (!outcomes_.empty()) {
    SweepOutcome outcome = std::move(outcomes_.front());
    outcomes_.pop_front();
    return outcome;
  }
  // The wait ran out with workers still busy; the caller asks again.
  if (working_ != 0) return std::nullopt;
  if (failure_) {
    locked.unlock();
    stop();
    std::rethrow_exception(failure_);
  }
  // Also reached after stop(), when some decks may never have started.
  all_in = true;
  return std::nullopt;
}

void Sweep::stop() {
  stop_.set();
  for (const pthread_t worker : workers_) pthread_join(worker, nullptr);
  // A thread may be joined only once; emptying the list lets stop() be called again.
  workers_.clear();
}

void Sweep::close() {
  // Workers end first, since a waiting read may still depend on stop_.
  stop();
  stop_.close();
}

}  // namespace pevora::python
