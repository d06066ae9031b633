/*
 * Runs the program's whole sequence inside the test process and can make one kind of system call
 * fail or fall short at a chosen call. A run ends by an exception from the end hook, which
 * run_in_process turns into a returned result after closing the files and going back to the
 * earlier folder. An InjectedFault replaces one entry of the shared call table for its lifetime,
 * so it has to be alive around the run it is meant to disturb. The run state, the table and the
 * fault plan are all global, so runs and faults must not overlap.
 */
#include "in_process.h"

#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

#include "driver/deck_reader.h"
#include "driver/result_file_sink.h"
#include "model/model_setup.h"
#include "model/run_parameters.h"
#include "model/time_march.h"
#include "platform/system_calls.h"
#include "runtime/connections.h"
#include "runtime/fatal_reports.h"
#include "textio/free_form_reader.h"

namespace pevora::testing {

namespace {

// The run's state, static as the program keeps it.
textio::ReaderBuffer deck_buffer;
model::RunParameters run_parameters;
model::ModelState model_state;

// Both files are connected before the deck is read, and the sink is built only after the deck has
// given the node count and the model its positions. A successful run also leaves through end_run,
// so status 0 reaches the caller as an exception too.
void run_as_the_entry_does() {
  const runtime::RunFiles files = runtime::open_run_files();
  driver::read_deck(*files.deck, deck_buffer, run_parameters);
  model::set_up_model(run_parameters, model_state);
  driver::ResultFileSink results(*files.results, model_state.x, run_parameters.node_count);
  model::march(model_state, run_parameters, results);
  runtime::end_run(0);
}

}  // namespace

FatalEnd run_in_process(const ScratchDir& dir) {
  install_throwing_end_hook();
  char previous[4096];
  // These calls go straight to the C library and not through the platform table, so an injected
  // fault neither hits nor counts them.
  if (getcwd(previous, sizeof previous) == nullptr || chdir(dir.path().c_str()) != 0)
    throw std::runtime_error("cannot enter " + dir.path());
  // The status stays -1 if the sequence returns without reaching an ending.
  FatalEnd end{-1, ""};
  try {
    run_as_the_entry_does();
  } catch (const FatalEnd& e) {
    end = e;
  }
  // With the hook in place the end closes nothing; a normal one must still
  // see every record accepted at the close.
  if (end.exit_status == 0) {
    try {
      runtime::close_written_connections();
    } catch (const FatalEnd& e) {
      end = e;
    }
  }
  // Needed after either kind of ending, since a run ended by an exception leaves its connections
  // open for the next one to trip over.
  runtime::close_connections();
  if (chdir(previous) != 0) throw std::runtime_error("cannot go back to the test's folder");
  return end;
}

std::string report_lines(std::string_view report) {
  // The table's heading begins with "Image ". Cutting one past the newline found keeps the line
  // end of the last report line.
  const auto table = report.find("\nImage ");
  return std::string(table == std::string_view::npos ? report : report.substr(0, table + 1));
}

namespace {

using platform::SystemCalls;

struct Plan {
  SystemCallFault fault;
  long calls = 0;
};
// A single plan serves every replaced function, so only one fault can be active at a time.
Plan plan;

// What the k-th call (and, after a short transfer or a failure, the one
// after it; with at_most, every one from the k-th on) does instead of the
// system's.
enum class Turn { kPass, kFail, kFailAgain, kShort };
// Calls count from 1. With k = 3, short_by = 2 and a nonzero code, calls 1 and 2 pass, 3 is cut
// short, 4 fails and 5 passes again. A nonzero at_most overrides all this and shortens from the
// k-th call on.
Turn turn() {
  ++plan.calls;
  const SystemCallFault& f = plan.fault;
  if (f.at_most > 0) return plan.calls >= f.k ? Turn::kShort : Turn::kPass;
  if (plan.calls == f.k) return f.short_by > 0 ? Turn::kShort : Turn::kFail;
  if (plan.calls == f.k + 1) {
    if (f.short_by > 0 && f.code != 0) return Turn::kFail;
    if (f.short_by == 0 && f.then_code != 0) return Turn::kFailAgain;
  }
  return Turn::kPass;
}

std::size_t shortened(std::size_t size) {
  if (plan.fault.at_most > 0) return size < plan.fault.at_most ? size : plan.fault.at_most;
  // With short_by = 5 a request for 47 bytes becomes 42 and one for 3 becomes 1. A nonzero request
  // never drops to 0, which a reader would take for end of file.
  return size > plan.fault.short_by ? size - plan.fault.short_by : (size > 0 ? 1 : 0);
}

// A failing close still releases the descriptor, as Linux's does whatever
// it reports.
template <auto Member>
constexpr bool kReleasesOnFailure = false;
template <>
constexpr bool kReleasesOnFailure<&SystemCalls::close> = true;

template <auto Member,
          typename F = std::remove_reference_t<decltype(std::declval<SystemCalls&>().*Member)>>
struct Faulty;

// Takes the result and argument types from the table entry's pointer type, so call() is a plain
// static function that fits the same entry.
template <auto Member, typename R, typename... A>
struct Faulty<Member, R (*)(A...)> {
  static R call(A... args) {
    // Taken from the system's own set, because the active table now holds this very function and
    // would call it again without end.
    const auto system = platform::system_functions().*Member;
    switch (turn()) {
      case Turn::kPass: return system(args...);
      case Turn::kFail: return failed(plan.fault.code, args...);
      case Turn::kFailAgain: return failed(plan.fault.then_code, args...);
      case Turn::kShort: return short_call(system, args...);
    }
    return system(args...);
  }
  static R failed(int code, A... args) {
    if constexpr (kReleasesOnFailure<Member>) (platform::system_functions().*Member)(args...);
    // Set after the real close, which could change errno itself.
    errno = code;
    if constexpr (std::is_pointer_v<R>) return nullptr;
    else return static_cast<R>(-1);
  }
  // Read and write kinds move fewer bytes; the others have nothing to cut
  // short and pass.
  template <typename... B>
  static R short_call(R (*system)(A...), B... args) {
    // The size is the third argument of calls such as read and write. The count is tested first
    // because asking for the third type of a shorter list would not compile; poll's third argument
    // is an int, so it passes unchanged.
    if constexpr (sizeof...(A) >= 3) {
      auto tuple = std::make_tuple(args...);
      using Size = std::tuple_element_t<2, decltype(tuple)>;
      if constexpr (std::is_same_v<Size, std::size_t>) {
        std::get<2>(tuple) = shortened(std::get<2>(tuple));
        return std::apply(system, tuple);
      }
    }
    return system(args...);
  }
};

struct Kind {
  std::string_view name;
  void (*install)();
};

template <auto Member>
void install() {
  platform::system_calls.*Member = &Faulty<Member>::call;
}

const Kind kKinds[] = {
    {"open", &install<&SystemCalls::open>},     {"close", &install<&SystemCalls::close>},
    {"read", &install<&SystemCalls::read>},     {"write", &install<&SystemCalls::write>},
    {"pread", &install<&SystemCalls::pread>},   {"pwrite", &install<&SystemCalls::pwrite>},
    {"lseek", &install<&SystemCalls::lseek>},   {"ftruncate", &install<&SystemCalls::ftruncate>},
    {"fstat", &install<&SystemCalls::fstat>},   {"stat", &install<&SystemCalls::stat>},
    {"lstat", &install<&SystemCalls::lstat>},   {"readlink", &install<&SystemCalls::readlink>},
    {"flock", &install<&SystemCalls::flock>},   {"fcntl", &install<&SystemCalls::fcntl>},
    {"getcwd", &install<&SystemCalls::getcwd>}, {"poll", &install<&SystemCalls::poll>},
    {"dup2", &install<&SystemCalls::dup2>},
};

}  // namespace

const std::vector<std::string_view>& system_call_kinds() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> n;
    for (const Kind& k : kKinds) n.push_back(k.name);
    return n;
  }();
  return names;
}

InjectedFault::InjectedFault(const SystemCallFault& fault) {
  // Starting from the full system table drops any earlier replacement, and the plan is set before
  // the install so that counting starts at zero. If the kind is unknown, the exception leaves the
  // table as the system's.
  platform::system_calls = platform::system_functions();
  plan = Plan{fault, 0};
  for (const Kind& k : kKinds) {
    if (k.name == fault.kind) {
      k.install();
      return;
    }
  }
  throw std::invalid_argument("no system call kind " + std::string(fault.kind));
}

InjectedFault::~InjectedFault() { platform::system_calls = platform::system_functions(); }

// A count below k tells the test that the run never reached the fault.
long InjectedFault::calls() const { return plan.calls; }

}  // namespace pevora::testing
