// Runs under load: console events and termination signals at random moments
// of a long run (and, beside them, at each write of a short one, in the test's
// own process), a second run against files a first one holds, and many runs
// at once. Set PEVORA_STRESS=1 for 50 interrupts per event, 150 SIGTERM
// trials and 25 of each other termination signal, instead of the everyday 5,
// 10 and 1 or 2. The trials' random moments come from a seed that a failure
// prints ("PEVORA_STRESS_SEED=..."); set PEVORA_STRESS_SEED to it to run the
// same trials again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver/check_findings.h"
#include "driver/deck_reader.h"
#include "driver/result_file_sink.h"
#include "model/model_setup.h"
#include "model/run_parameters.h"
#include "model/time_march.h"
#include "platform/fp_environment.h"
#include "platform/system_calls.h"
#include "runtime/connections.h"
#include "runtime/console_events.h"
#include "runtime/end_hook.h"
#include "runtime/fatal_reports.h"
#include "test_support.h"
#include "textio/free_form_reader.h"

namespace {

using pevora::testing::run_pevora;
using pevora::testing::RunOptions;
using pevora::testing::RunResult;
using pevora::testing::ScratchDir;

using pevora::testing::kRecord;

std::string deck(const std::string& rod, const std::string& time) {
  return pevora::testing::deck({.rod = rod, .time = time});
}

// About a million records, written for a second or so.
const std::string kLongDeck = deck("1.0 1.0 0.0 1.0 9", "1e-6 0.1 0.5");

struct Reference {
  std::string results;
  double seconds = 0;
};

// The long deck's uninterrupted result file and how long writing it took.
const Reference& long_reference() {
  static const Reference reference = [] {
    ScratchDir dir;
    dir.write("pevora.dat", kLongDeck);
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = run_pevora(dir.path());
    Reference ref;
    ref.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.exit_status, 0) << r.err;
    ref.results = dir.read("pevora.out");
    return ref;
  }();
  return reference;
}

bool whole_record_prefix(const std::string& file, const std::string& reference) {
  return file.size() % kRecord == 0 && file.size() <= reference.size() &&
         std::memcmp(file.data(), reference.data(), file.size()) == 0;
}

const std::string kEarlier = "  an earlier run's record, not one of this run's\r\n";

struct Event {
  int signal;
  const char* name;
  int status;
};
constexpr Event kEvents[] = {
    {SIGINT, "control-C", 130}, {SIGQUIT, "control-BREAK", 1}, {SIGHUP, "window-CLOSE", 2}};

struct Trial {
  bool early = false;
  double after = 0;           // seconds, for an early trial
  unsigned long long at = 0;  // bytes of the result file, for a later one
  RunResult run;
  std::string results;
};

// An early trial starts without a result file and is signalled within a few
// milliseconds of the program creating it: between connecting and the first
// records. A later one starts with an earlier run's file and is signalled
// once this run's records fill `at` bytes of it (more than the earlier file
// holds), whatever the load.
Trial interrupted_run(const Event& event, bool early, double after, unsigned long long at) {
  ScratchDir dir;
  dir.write("pevora.dat", kLongDeck);
  RunOptions options;
  options.signal_when_exists = dir.file("pevora.out");
  if (early) {
    options.signal_after_seconds = after;
  } else {
    dir.write("pevora.out", kEarlier);
    options.signal_when_bytes = at;
  }
  options.signal = event.signal;
  options.timeout_seconds = 60;
  Trial t;
  t.early = early;
  t.after = after;
  t.at = at;
  t.run = run_pevora(dir.path(), options);
  t.results = dir.read("pevora.out");
  return t;
}

bool stress_mode();

// The seed of a test's random trials: PEVORA_STRESS_SEED when set, so that a
// failure's trials can be run again, else a fresh one.
unsigned trial_seed() {
  const char* given = std::getenv("PEVORA_STRESS_SEED");
  if (given != nullptr && *given != '\0') {
    char* end = nullptr;
    const unsigned long seed = std::strtoul(given, &end, 10);
    if (*end == '\0' && seed <= std::numeric_limits<unsigned>::max())
      return static_cast<unsigned>(seed);
    ADD_FAILURE() << "PEVORA_STRESS_SEED=" << given << " is not a seed";
  }
  return std::random_device{}();
}

int trials_per_event() { return stress_mode() ? 50 : 5; }

// Each event at random moments, from the first records to late in the run:
// the exact line, the event's status, and a result file that is either as it
// was (no record yet) or a whole-record start of the uninterrupted file.
TEST(Interrupts, AtRandomMomentsLeaveWholeRecordsOfTheUninterruptedRun) {
  const Reference& reference = long_reference();
  ASSERT_FALSE(reference.results.empty());
  const unsigned seed = trial_seed();
  std::mt19937 random(seed);
  SCOPED_TRACE("PEVORA_STRESS_SEED=" + std::to_string(seed) + " replays these trials");
  std::uniform_real_distribution<double> early(0.0, 0.003);
  std::uniform_int_distribution<unsigned long long> later(kEarlier.size() + 1,
                                                          reference.results.size() * 4 / 5);
  std::uniform_int_distribution<int> pick(0, 4);  // one in five trials early

  const int trials = trials_per_event();
  int interrupted = 0, before_first_record = 0, finished = 0;
  for (int round = 0; round < trials; ++round) {
    Trial results[3];
    std::vector<std::thread> runs;
    for (int e = 0; e < 3; ++e) {
      const bool is_early = pick(random) == 0;
      const double after = is_early ? early(random) : 0.0;
      const unsigned long long at = is_early ? 0 : later(random);
      runs.emplace_back([&results, e, is_early, after, at] {
        results[e] = interrupted_run(kEvents[e], is_early, after, at);
      });
    }
    for (auto& t : runs) t.join();
    for (int e = 0; e < 3; ++e) {
      const Event& event = kEvents[e];
      const Trial& t = results[e];
      SCOPED_TRACE(std::string(event.name) +
                   (t.early ? " early, after " + std::to_string(t.after) + " s"
                            : " at " + std::to_string(t.at) + " bytes"));
      if (t.run.exit_status == 0) {  // the run ended before the event came
        ++finished;
        EXPECT_EQ(t.run.err, "");
        EXPECT_TRUE(t.results == reference.results);
        continue;
      }
      EXPECT_EQ(t.run.err, std::string("pevora: error (200): program aborting due to ") +
                               event.name + " event\n");
      EXPECT_EQ(t.run.exit_status, event.status);
      if (t.results == (t.early ? std::string() : kEarlier)) {
        ++before_first_record;
      } else {
        ++interrupted;
        EXPECT_TRUE(whole_record_prefix(t.results, reference.results))
            << t.results.size() << " bytes";
      }
    }
  }
  std::cout << "interrupt trials: " << 3 * trials << " (" << interrupted
            << " during the time loop, " << before_first_record << " before the first record, "
            << finished << " after the end); uninterrupted run " << reference.seconds << " s, "
            << reference.results.size() / kRecord << " records\n";
  // Signalled by the records written, a run ends first only when the whole
  // last fifth of its file is written before the signal goes out.
  EXPECT_LE(finished, trials);
}

struct TerminationSignal {
  int signal;
  std::string name;
  int everyday_trials;
  int stress_trials;
};
// Every signal whose default action ends the process without a fault, but
// the console's three: the real-time ones at both ends of their range and in
// the middle, as the C library numbers them.
const std::vector<TerminationSignal>& termination_signals() {
  static const std::vector<TerminationSignal> signals = [] {
    std::vector<TerminationSignal> list = {
        {SIGTERM, "SIGTERM", 10, 150}, {SIGUSR1, "SIGUSR1", 2, 25}, {SIGUSR2, "SIGUSR2", 2, 25},
        {SIGALRM, "SIGALRM", 2, 25},   {SIGXCPU, "SIGXCPU", 2, 25}, {SIGVTALRM, "SIGVTALRM", 2, 25},
        {SIGPROF, "SIGPROF", 2, 25},   {SIGPWR, "SIGPWR", 1, 25},   {SIGSTKFLT, "SIGSTKFLT", 1, 25},
        {SIGIO, "SIGIO", 1, 25},
    };
    const int middle = SIGRTMIN + (SIGRTMAX - SIGRTMIN) / 2;
    for (int s : {SIGRTMIN, middle, SIGRTMAX})
      list.push_back({s, "SIGRTMIN+" + std::to_string(s - SIGRTMIN), 1, 25});
    return list;
  }();
  return signals;
}

bool stress_mode() {
  const char* stress = std::getenv("PEVORA_STRESS");
  return stress != nullptr && std::strcmp(stress, "1") == 0;
}

// The signals that end a process by default, at random moments once the
// result file has records: the record under way completes, nothing is
// printed, and the run ends by that same signal. One trial in five is
// signalled as soon as the first record's write has begun.
TEST(TerminationSignals, AtRandomMomentsEndTheRunByTheSignalAfterWholeRecords) {
  const Reference& reference = long_reference();
  ASSERT_FALSE(reference.results.empty());
  const unsigned seed = trial_seed();
  std::mt19937 random(seed);
  SCOPED_TRACE("PEVORA_STRESS_SEED=" + std::to_string(seed) + " replays these trials");
  std::uniform_int_distribution<unsigned long long> later(kRecord,
                                                          reference.results.size() * 4 / 5);
  std::uniform_int_distribution<int> pick(0, 4);

  struct Planned {
    const TerminationSignal* signal;
    bool at_first_record;
    unsigned long long at;  // bytes of the result file
  };
  std::vector<Planned> plan;
  for (const TerminationSignal& t : termination_signals())
    for (int i = 0; i < (stress_mode() ? t.stress_trials : t.everyday_trials); ++i) {
      const bool first = pick(random) == 0;
      plan.push_back({&t, first, first ? 1 : later(random)});
    }
  std::shuffle(plan.begin(), plan.end(), random);

  constexpr std::size_t kAtOnce = 4;
  int interrupted = 0, finished = 0;
  for (std::size_t begin = 0; begin < plan.size(); begin += kAtOnce) {
    const std::size_t end = std::min(plan.size(), begin + kAtOnce);
    std::vector<Trial> trials(end - begin);
    std::vector<std::thread> runs;
    for (std::size_t k = begin; k < end; ++k) {
      runs.emplace_back([&trials, &plan, begin, k] {
        ScratchDir dir;
        dir.write("pevora.dat", kLongDeck);
        RunOptions options;
        options.signal = plan[k].signal->signal;
        options.signal_when_exists = dir.file("pevora.out");
        // At the first record as soon as its write has begun, or once the
        // records fill a number of bytes, whatever the load.
        options.signal_when_bytes = plan[k].at;
        options.timeout_seconds = 60;
        Trial& t = trials[k - begin];
        t.at = plan[k].at;
        t.run = run_pevora(dir.path(), options);
        t.results = dir.read("pevora.out");
      });
    }
    for (auto& t : runs) t.join();
    for (std::size_t k = begin; k < end; ++k) {
      const Planned& p = plan[k];
      const Trial& t = trials[k - begin];
      SCOPED_TRACE(p.signal->name + (p.at_first_record ? " at the first record"
                                                       : " at " + std::to_string(t.at) + " bytes"));
      EXPECT_EQ(t.run.err, "");
      if (t.run.exit_status == 0) {  // the run ended before the signal came
        ++finished;
        EXPECT_TRUE(t.results == reference.results);
        continue;
      }
      ++interrupted;
      EXPECT_EQ(t.run.killed_by, p.signal->signal) << "exit status " << t.run.exit_status;
      EXPECT_GT(t.results.size(), 0u);
      EXPECT_TRUE(whole_record_prefix(t.results, reference.results))
          << t.results.size() << " bytes";
    }
  }
  std::cout << "termination-signal trials: " << plan.size() << " (" << interrupted
            << " ended by the signal, " << finished << " after the end)\n";
  EXPECT_LE(finished, static_cast<int>(plan.size()) / 4);
}

// --- the same windows, reached at a chosen write --------------------------

// Where the signal comes, around the k-th write of the result file: before
// any byte of its record is written, after half of them, or once all are.
enum class Moment { kBefore, kMidRecord, kAfter };
constexpr const char* kMomentNames[] = {"before", "in the middle of", "after"};

struct Aim {
  long k = 0;
  Moment moment = Moment::kBefore;
  int signal = 0;
  long writes = 0;
  bool raised = false;
} aim;  // the forked run's

// The program's write, with the aimed signal raised at its moment of the
// k-th write of the result file (the standard error stream is not counted).
ssize_t write_and_signal(int handle, const void* buf, std::size_t size) {
  const auto system = pevora::platform::system_functions().write;
  if (aim.raised || handle == 2 || ++aim.writes != aim.k) return system(handle, buf, size);
  aim.raised = true;
  ssize_t written = 0;
  switch (aim.moment) {
    case Moment::kBefore: raise(aim.signal); return system(handle, buf, size);
    case Moment::kMidRecord: written = system(handle, buf, size / 2); break;
    case Moment::kAfter: written = system(handle, buf, size); break;
  }
  raise(aim.signal);
  return written;
}

// A forked child of the test made a fresh process's equal: its standard
// error stream to `err_path`, in `dir`, no signal blocked or handled, and
// the run-time's ends its own.
void start_as_a_fresh_process(const std::string& dir, const std::string& err_path) {
  const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (err < 0 || dup2(err, 2) < 0 || chdir(dir.c_str()) != 0) _exit(127);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
  pevora::runtime::set_end_hook(nullptr);
}

// The run as the program makes it, its signals routed, in a child of the
// test with the aimed write; its standard error stream goes to `err_path`.
[[noreturn]] void signalled_run(const std::string& dir, const std::string& err_path) {
  using namespace pevora;
  start_as_a_fresh_process(dir, err_path);
  platform::system_calls.write = &write_and_signal;
  runtime::route_console_events();
  platform::set_up_floating_point();
  static textio::ReaderBuffer buffer;
  static model::RunParameters run;
  static model::ModelState state;
  const runtime::RunFiles files = runtime::open_run_files();
  driver::read_deck(*files.deck, buffer, run);
  model::set_up_model(run, state);
  driver::ResultFileSink results(*files.results, state.x, run.node_count);
  model::march(state, run, results);
  runtime::end_run(0);
}

// Every console event and SIGTERM at each write of a short run, before, in
// the middle of and after its record, with and without an earlier run's file
// in place: the event's status and line (the signal's end, silent), and
// exactly the records whose writes were made whole, or, with none, the
// earlier file as it was.
TEST(Interrupts, AtEachWriteLeaveExactlyTheRecordsWritten) {
  const std::string short_deck = deck("1.0 1.0 0.0 1.0 3", "0.05 0.2 0.5");
  const std::string reference = pevora::testing::result_file_of(short_deck);
  const long writes = static_cast<long>(reference.size() / kRecord);
  ASSERT_GT(writes, 2);
  struct Ending {
    int signal;
    int status;  // 0: ends by the signal itself
    const char* line;
  };
  const Ending endings[] = {
      {SIGINT, 130, "pevora: error (200): program aborting due to control-C event\n"},
      {SIGQUIT, 1, "pevora: error (200): program aborting due to control-BREAK event\n"},
      {SIGHUP, 2, "pevora: error (200): program aborting due to window-CLOSE event\n"},
      {SIGTERM, 0, ""}};
  for (const Ending& ending : endings)
    for (const bool earlier : {false, true})
      for (const Moment moment : {Moment::kBefore, Moment::kMidRecord, Moment::kAfter})
        for (long k = 1; k <= writes; ++k) {
          SCOPED_TRACE(std::string(strsignal(ending.signal)) + " " +
                       kMomentNames[static_cast<int>(moment)] + " write " + std::to_string(k) +
                       (earlier ? ", over an earlier file" : ""));
          ScratchDir dir;
          dir.write("pevora.dat", short_deck);
          if (earlier) dir.write("pevora.out", kEarlier);
          aim = Aim{k, moment, ending.signal};
          std::fflush(nullptr);
          const pid_t pid = fork();
          ASSERT_GE(pid, 0);
          if (pid == 0) signalled_run(dir.path(), dir.file("stderr"));
          int status = 0;
          ASSERT_EQ(waitpid(pid, &status, 0), pid);
          if (ending.status == 0) {
            ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
            EXPECT_EQ(WTERMSIG(status), ending.signal);
          } else {
            ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
            EXPECT_EQ(WEXITSTATUS(status), ending.status);
          }
          EXPECT_EQ(dir.read("stderr"), ending.line);
          const std::size_t whole = static_cast<std::size_t>(moment == Moment::kAfter ? k : k - 1);
          const std::string expected = whole == 0 && earlier ? kEarlier
                                                             : reference.substr(0, whole * kRecord);
          EXPECT_TRUE(dir.read("pevora.out") == expected)
              << dir.read("pevora.out").size() << " bytes, " << expected.size() << " expected";
        }
}

// pevora --check in a child of the test, with `check_signal` raised at the
// first read of its deck: the check's end hook takes the deck's reports, and
// must leave this ending to the process.
int check_signal = 0;

ssize_t read_and_signal(int handle, void* buf, std::size_t size) {
  if (check_signal != 0) raise(std::exchange(check_signal, 0));
  return pevora::platform::system_functions().read(handle, buf, size);
}

[[noreturn]] void signalled_check(const std::string& dir, const std::string& err_path) {
  using namespace pevora;
  start_as_a_fresh_process(dir, err_path);
  platform::system_calls.read = &read_and_signal;
  runtime::route_console_events();
  _exit(driver::check_findings().status);
}

// A console event or a termination signal while --check reads the deck
// ends it as it ends a run, not as a finding of the deck.
TEST(Interrupts, DuringCheckEndItAsTheyEndARun) {
  struct Ending {
    int signal;
    int status;  // 0: ends by the signal itself
    const char* line;
  };
  const Ending endings[] = {
      {SIGINT, 130, "pevora: error (200): program aborting due to control-C event\n"},
      {SIGHUP, 2, "pevora: error (200): program aborting due to window-CLOSE event\n"},
      {SIGTERM, 0, ""}};
  for (const Ending& ending : endings) {
    SCOPED_TRACE(strsignal(ending.signal));
    ScratchDir dir;
    dir.write("pevora.dat", pevora::testing::deck());
    check_signal = ending.signal;
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) signalled_check(dir.path(), dir.file("stderr"));
    check_signal = 0;
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (ending.status == 0) {
      ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
      EXPECT_EQ(WTERMSIG(status), ending.signal);
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
      EXPECT_EQ(WEXITSTATUS(status), ending.status);
    }
    EXPECT_EQ(dir.read("stderr"), ending.line);
  }
}

// Which signals a running program catches, ignores or leaves at their
// default action, as the kernel shows it: every terminating signal but the
// faults is caught, a broken pipe and the file-size limit are ignored.
TEST(TerminationSignals, EveryOneThatEndsAProcessIsCaughtAndNoFault) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.file("pevora.dat").c_str(), 0666), 0);  // the run waits for a writer
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    execl(PEVORA_BINARY, PEVORA_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  // The masks, once the program itself waits in the open.
  unsigned long long caught = 0, ignored = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool waiting = false;
  while (!waiting && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line, state;
    while (std::getline(status, line)) {
      if (line.rfind("State:", 0) == 0) state = line;
      if (line.rfind("SigCgt:", 0) == 0) caught = std::stoull(line.substr(7), nullptr, 16);
      if (line.rfind("SigIgn:", 0) == 0) ignored = std::stoull(line.substr(7), nullptr, 16);
    }
    std::ifstream syscall_file("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    waiting = state.find("S (sleeping)") != std::string::npos && (syscall_file >> number) &&
              number == SYS_openat;
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_TRUE(waiting) << "the program never waited for its deck";
  const auto bit = [](int s) { return 1ull << (s - 1); };
  for (const TerminationSignal& t : termination_signals())
    EXPECT_NE(caught & bit(t.signal), 0u) << t.name;
  for (int s : {SIGINT, SIGQUIT, SIGHUP}) EXPECT_NE(caught & bit(s), 0u) << strsignal(s);
  // The sanitizers catch the faults themselves.
  if (!PEVORA_SANITIZED_BINARY) {
    for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS})
      EXPECT_EQ((caught | ignored) & bit(s), 0u) << strsignal(s);
  }
  for (int s : {SIGPIPE, SIGXFSZ}) EXPECT_NE(ignored & bit(s), 0u) << strsignal(s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
    EXPECT_NE(caught & bit(s), 0u) << "SIGRTMIN+" << s - SIGRTMIN;
}

std::size_t file_size(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  return f ? static_cast<std::size_t>(f.tellg()) : 0;
}

// A second run while the first writes its records: refused with 30, and the
// first run's file comes out exactly as if it had run alone.
TEST(Concurrency, SecondRunIsRefusedWhileTheFirstWrites) {
  const Reference& reference = long_reference();
  ScratchDir dir;
  dir.write("pevora.dat", kLongDeck);
  RunResult first;
  std::thread first_run([&] { first = run_pevora(dir.path()); });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Records first: the second run must meet the first one writing.
  while (!(file_size(dir.file("pevora.out")) > 0 &&
           pevora::testing::locked_by_another(dir.file("pevora.out"))) &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  const RunResult second = run_pevora(dir.path());
  first_run.join();

  const std::string lines =
      "pevora: Resource temporarily unavailable\n"
      "pevora: severe (30): open failure, unit 6, file " +
      dir.file("pevora.out") + "\n";
  EXPECT_EQ(second.err.substr(0, lines.size()), lines);
  EXPECT_EQ(second.exit_status, 30);
  EXPECT_EQ(first.exit_status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_TRUE(dir.read("pevora.out") == reference.results) << "first run's file differs";
  EXPECT_EQ(dir.read("pevora.dat"), kLongDeck);
}

// Runs in different folders never block each other through what they share:
// a result file linked to /dev/null, or a deck linked to one read-only file
// (run as an unprivileged user where one can be had). Each part also holds
// a stranger's lock on the shared file, as another program or run would.
TEST(Concurrency, RunsInOtherFoldersShareADeviceOrADeck) {
  const std::string mid = deck("1.0 1.0 0.0 1.0 9", "1e-5 0.05 0.5");
  const std::string reference = pevora::testing::result_file_of(mid);
  ScratchDir shared;
  shared.write("deck.dat", mid);
  ASSERT_EQ(chmod(shared.file("deck.dat").c_str(), 0444), 0);
  struct Part {
    const char* what;
    const char* lock_path_in_shared;  // nullptr: /dev/null
    int stranger_lock;
  };
  const Part parts[] = {{"result files linked to /dev/null", nullptr, LOCK_EX},
                        {"decks linked to one read-only file", "deck.dat", LOCK_SH}};
  for (const Part& part : parts) {
    SCOPED_TRACE(part.what);
    const bool devices = part.lock_path_in_shared == nullptr;
    const std::string shared_path = devices ? "/dev/null" : shared.file(part.lock_path_in_shared);
    const int stranger = open(shared_path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(stranger, 0);
    ASSERT_EQ(flock(stranger, part.stranger_lock | LOCK_NB), 0);
    std::vector<ScratchDir> dirs(4);
    std::vector<RunResult> runs(dirs.size());
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < dirs.size(); ++k) {
      if (devices) {
        dirs[k].write("pevora.dat", mid);
        ASSERT_EQ(symlink("/dev/null", dirs[k].file("pevora.out").c_str()), 0);
      } else {
        ASSERT_EQ(symlink(shared_path.c_str(), dirs[k].file("pevora.dat").c_str()), 0);
      }
      threads.emplace_back([&, k] {
        RunOptions options;
        options.as_unprivileged = !devices && pevora::testing::can_test_permissions();
        options.timeout_seconds = 60;
        runs[k] = run_pevora(dirs[k].path(), options);
      });
    }
    for (auto& t : threads) t.join();
    close(stranger);
    for (std::size_t k = 0; k < dirs.size(); ++k) {
      EXPECT_EQ(runs[k].exit_status, 0) << "run " << k << ": " << runs[k].err;
      EXPECT_EQ(runs[k].err, "");
      if (!devices) {
        EXPECT_TRUE(dirs[k].read("pevora.out") == reference) << "run " << k;
      }
    }
    EXPECT_EQ(shared.read("deck.dat"), mid);
  }
}

// Eight different decks run at once, each in its folder, give the same files
// as when run one after another.
TEST(Concurrency, EightRunsAtOnceMatchSerialRuns) {
  std::vector<std::string> decks;
  for (int k = 0; k < 8; ++k)
    decks.push_back(deck("1.0 1.0 0.1 1.0 " + std::to_string(3 + 6 * k),
                         std::to_string(1 + k) + "e-5 0.05 0." + std::to_string(k + 1)));
  std::vector<std::string> serial;
  for (const std::string& d : decks) {
    ScratchDir dir;
    dir.write("pevora.dat", d);
    const RunResult r = run_pevora(dir.path());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    serial.push_back(dir.read("pevora.out"));
  }
  std::vector<std::string> parallel(decks.size());
  std::vector<RunResult> runs(decks.size());
  {
    std::vector<ScratchDir> dirs(decks.size());
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < decks.size(); ++k) {
      dirs[k].write("pevora.dat", decks[k]);
      threads.emplace_back([&, k] { runs[k] = run_pevora(dirs[k].path()); });
    }
    for (auto& t : threads) t.join();
    for (std::size_t k = 0; k < decks.size(); ++k) parallel[k] = dirs[k].read("pevora.out");
  }
  for (std::size_t k = 0; k < decks.size(); ++k) {
    EXPECT_EQ(runs[k].exit_status, 0) << runs[k].err;
    EXPECT_GT(serial[k].size(), 0u);
    EXPECT_TRUE(parallel[k] == serial[k])
        << "deck " << k << ": " << parallel[k].size() << " vs " << serial[k].size() << " bytes";
  }
}

}  // namespace
