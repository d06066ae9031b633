// The extension module pevora._pevora: the C++ side of the package. The
// Python side (pevora/__init__.py) gives it its public form; everything here
// takes plain values and returns plain values, arrays and bytes.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cxxabi.h>

#include <algorithm>
#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "arrays.h"
#include "build_info.h"
#include "deck_findings.h"
#include "deck_reading.h"
#include "deck_run.h"
#include "deck_text.h"
#include "driver/deck_check.h"
#include "fp_scope.h"
#include "interruptible_read.h"
#include "model/deck_layout.h"
#include "model/lane_march.h"
#include "result_reader.h"
#include "sweep.h"
#include "textio/exponent_formatter.h"

namespace py = pybind11;

namespace pevora::python {
namespace {

// Text that may hold a path's bytes, decoded as the interpreter decodes
// paths (undecodable bytes kept as surrogates).
py::str fs_text(const std::string& text) {
  PyObject* decoded = PyUnicode_DecodeFSDefaultAndSize(text.data(),
                                                       static_cast<Py_ssize_t>(text.size()));
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

// A run's failure as the package's exception: DeckError for the reader's
// errors, with their place and notes, RunError for the others.
py::object failure_error(const RunFailure& f, const DeckFailure* at = nullptr) {
  const py::module_ package = py::module_::import("pevora");
  const char* severity = f.severe ? "severe" : "error";
  if (at != nullptr) {
    py::object error = package.attr("DeckError")(
        f.error_number, severity, fs_text(f.text), fs_text(f.report_line), at->line, at->column,
        at->item, f.os_text.empty() ? py::object(py::none()) : py::object(py::str(f.os_text)));
    for (const std::string& note : at->notes) error.attr("add_note")(fs_text(note));
    return error;
  }
  return package.attr("RunError")(f.error_number, severity, fs_text(f.text),
                                  fs_text(f.report_line));
}

// Registered as pybind11's translator of a run's failures, so that a binding
// function lets them through and they reach Python as failure_error's.
void translate_failures(std::exception_ptr thrown) {
  try {
    if (thrown) std::rethrow_exception(thrown);
  } catch (const DeckFailure& f) {
    const py::object error = failure_error(f, &f);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  } catch (const RunFailure& f) {
    const py::object error = failure_error(f);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  }
}

// OSError with errno's code and text (FileNotFoundError for ENOENT, and so
// on); the Python side adds the path as it was given.
[[noreturn]] void raise_os_error(const std::system_error& e) {
  errno = e.code().value();
  PyErr_SetFromErrno(PyExc_OSError);
  throw py::error_already_set();
}

// Calls `work` without the interpreter's lock and takes the lock back in
// plain code rather than in a destructor: a thread that takes it back while
// the interpreter exits is ended there by a forced unwind, which a
// destructor, being noexcept, would turn into std::terminate.
template <class Work>
void without_gil(Work&& work) {
  PyThreadState* state = PyEval_SaveThread();
  try {
    work();
  } catch (abi::__forced_unwind&) {  // the thread is being ended: no lock for it
    throw;
  } catch (...) {
    PyEval_RestoreThread(state);
    throw;
  }
  PyEval_RestoreThread(state);
}

// Reads hear control-C: the handlers run on the main thread (elsewhere there
// is nothing to run), and one that raises stops the read.
void look_for_signals() {
  py::gil_scoped_acquire locked;
  if (PyErr_CheckSignals() != 0) throw Interrupted{};
}

ReadStops read_stops() { return ReadStops{nullptr, &look_for_signals}; }

// After Interrupted: the handler's exception.
[[noreturn]] void raise_interrupted() { throw py::error_already_set(); }

// A path as the system takes it; a NUL byte would cut it short, so it is
// refused as open() refuses it.
std::string path_of(const py::bytes& path_bytes) {
  std::string path = path_bytes;
  if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
  return path;
}

// The deck's fields as the package passes them, keyed by the layout's
// names: each item of a group read once by its name, the repeated group by
// its name as a list of tuples of its items, in their order; a count is the
// length of that list.
model::RunParameters parameters_from(const py::dict& fields) {
  model::RunParameters run;
  for (const model::DeckGroup& group : model::kDeckLayout) {
    if (group.repeated) {
      const py::list repeats = fields[group.name].cast<py::list>();
      if (repeats.size() > static_cast<std::size_t>(model::kMaxSources))
        throw std::invalid_argument("at most ten sources");
      run.source_count = static_cast<std::int32_t>(repeats.size());
      std::int32_t j = 0;
      for (const py::handle repeat : repeats) {
        const py::tuple values = repeat.cast<py::tuple>();
        if (values.size() != group.items.size())
          throw std::invalid_argument("a source is a (position, strength) pair");
        ++j;
        for (std::size_t k = 0; k < group.items.size(); ++k)
          model::real_field(run, group.items[k], j) = values[k].cast<double>();
      }
      continue;
    }
    for (const model::DeckItem& item : group.items) {
      if (item.kind == model::ItemKind::kCount) continue;
      if (model::is_integral(item.kind)) run.*item.integer = fields[item.name].cast<std::int32_t>();
      else run.*item.real = fields[item.name].cast<double>();
    }
  }
  return run;
}

// The fields of `run` in the form parameters_from takes: the repeated group
// holds its first min(source_count, kMaxSources) repeats, none for a count
// of 0 or less.
py::dict fields_of(const model::RunParameters& run) {
  py::dict fields;
  for (const model::DeckGroup& group : model::kDeckLayout) {
    if (group.repeated) {
      py::list repeats;
      for (std::int32_t j = 1; j <= run.source_count && j <= model::kMaxSources; ++j) {
        py::tuple values(group.items.size());
        for (std::size_t k = 0; k < group.items.size(); ++k)
          values[k] = py::float_(model::real_field(run, group.items[k], j));
        repeats.append(values);
      }
      fields[group.name] = repeats;
      continue;
    }
    for (const model::DeckItem& item : group.items) {
      if (item.kind == model::ItemKind::kCount) continue;
      if (model::is_integral(item.kind)) fields[item.name] = run.*item.integer;
      else fields[item.name] = run.*item.real;
    }
  }
  return fields;
}

// The layout, one (group, name, kind, repeated) row per item in deck order,
// kind "real", "integer" or "count" (of the repeated group's reads).
py::list deck_layout() {
  py::list rows;
  for (const model::DeckGroup& group : model::kDeckLayout)
    for (const model::DeckItem& item : group.items)
      rows.append(py::make_tuple(group.name, item.name,
                                 item.kind == model::ItemKind::kReal      ? "real"
                                 : item.kind == model::ItemKind::kInteger ? "integer"
                                                                          : "count",
                                 group.repeated));
  return rows;
}

const char* stop_name(model::StopRule stop) {
  switch (stop) {
    case model::StopRule::kEndTime: return "end time";
    case model::StopRule::kStepLimit: return "step limit";
    case model::StopRule::kBlowUp: return "blow-up";
  }
  return "";
}

// The fields of a deck read from its text (shown in reports as `name`) or
// from a file.
model::RunParameters fields_of_text(const py::bytes& text, const py::bytes& name_bytes) {
  const std::string name = path_of(name_bytes);
  model::RunParameters run;
  const std::string_view view = text;
  without_gil([&] { run = python::read_deck_text(view, name.c_str()); });
  return run;
}

model::RunParameters fields_of_file(const py::bytes& path_bytes) {
  const std::string path = path_of(path_bytes);
  model::RunParameters run;
  try {
    without_gil([&] { run = python::read_deck_file(path, read_stops()); });
  } catch (const Interrupted&) {
    raise_interrupted();
  } catch (const std::system_error& e) {
    raise_os_error(e);
  }
  return run;
}

// (time, x, u, steps, stop, warnings) of a run's output, each warning a
// (kind, text, item).
py::tuple outcome_of(RunOutput&& out, const std::vector<RunWarning>& warned) {
  py::list warnings;
  for (const RunWarning& w : warned)
    warnings.append(py::make_tuple(w.kind, fs_text(w.text), fs_text(w.item)));
  const std::size_t kept = out.time.size();
  const std::size_t width = out.x.size();
  return py::make_tuple(take_array(std::move(out.time), kept), take_array(std::move(out.x), width),
                        take_array(std::move(out.u), kept, width), out.steps, stop_name(out.stop),
                        warnings);
}

// (time, x, u, steps, stop, warnings) of a run of the deck's fields, each
// warning a (kind, text, item). The march runs without the interpreter's
// lock (see without_gil); every kCheckSteps steps it takes the lock briefly
// when it must look for a signal (interruptible: the caller is the main
// thread, whose handlers raise there) or report progress.
py::tuple run(const model::RunParameters& parameters, std::int32_t keep_every, bool interruptible,
              const py::object& progress) {
  if (keep_every < 1) throw std::invalid_argument("keep_every must be at least 1");
  RunRequest request;
  request.keep_every = keep_every;
  PyObject* progress_call = progress.is_none() ? nullptr : progress.ptr();
  if (interruptible || progress_call != nullptr) {
    request.at_checkpoint = [interruptible, progress_call](std::int32_t steps) {
      py::gil_scoped_acquire locked;
      if (interruptible && PyErr_CheckSignals() != 0) throw Interrupted{};
      if (progress_call != nullptr) {
        PyObject* r = PyObject_CallFunction(progress_call, "i", static_cast<int>(steps));
        if (r == nullptr) throw Interrupted{};
        Py_DECREF(r);
      }
    };
  }
  RunOutput out;
  std::vector<RunWarning> warned;
  try {
    without_gil([&] {
      out = run_deck(parameters, request);
      warned = warnings_of_run(parameters, out);
    });
  } catch (const Interrupted&) {
    raise_interrupted();
  }
  return outcome_of(std::move(out), warned);
}

// The blocks of results dropped while run_many runs, kept for its next
// results (python::BlockReuse) from entering to leaving.
class KeptBlocks {
 public:
  explicit KeptBlocks(std::size_t bound) : bound_(bound) {}
  void enter() { reuse_.emplace(bound_); }
  void leave() { reuse_.reset(); }

 private:
  std::size_t bound_;
  std::optional<python::BlockReuse> reuse_;
};

// run_many's decks on the package's own threads (see Sweep), from the
// caller's (k, fields) pairs, a deck file's absolute path (bytes) in place of
// the fields of a deck given as a path.
class ThreadSweep {
 public:
  ThreadSweep(const py::list& decks, std::int32_t keep_every, std::int32_t lanes) {
    if (keep_every < 1) throw std::invalid_argument("keep_every must be at least 1");
    if (lanes != 1 && !model::lanes_available(lanes))
      throw std::invalid_argument("this machine has no " + std::to_string(lanes) + " lanes");
    std::vector<SweepDeck> taken;
    taken.reserve(decks.size());
    for (const py::handle pair : decks) {
      const py::tuple given = pair.cast<py::tuple>();
      SweepDeck deck;
      deck.number = given[0].cast<std::size_t>();
      if (py::isinstance<py::bytes>(given[1])) deck.path = path_of(given[1].cast<py::bytes>());
      else deck.fields = given[1].cast<model::RunParameters>();
      taken.push_back(std::move(deck));
    }
    sweep_.emplace(std::move(taken), keep_every, lanes);
  }

  void start(std::size_t workers) {
    without_gil([&] { sweep_->start(workers); });
  }

  // (k, fields, outcome) of the next deck done, the outcome run()'s tuple,
  // the exception that run() raises (fields None when a deck file's reading
  // failed), or the errno of a deck file that would not open; None once
  // every deck is in. The wait runs the interpreter's signal handlers every
  // kWaitMilliseconds, so control-C raises here.
  py::object next() {
    for (;;) {
      std::optional<SweepOutcome> got;
      bool all_in = false;
      without_gil([&] { got = sweep_->next(kWaitMilliseconds, all_in); });
      if (got) return outcome_object(std::move(*got));
      if (all_in) return py::none();
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
  }

  void close() {
    without_gil([&] { sweep_->close(); });
  }

 private:
  static py::tuple outcome_object(SweepOutcome&& o) {
    using Kind = SweepOutcome::Kind;
    switch (o.kind) {
      case Kind::kRun:
        return py::make_tuple(o.number, o.run, outcome_of(std::move(o.out), o.warnings));
      case Kind::kFailure: return py::make_tuple(o.number, o.run, failure_error(o.failure));
      case Kind::kDeckError:
        return py::make_tuple(o.number, py::none(), failure_error(o.failure, &o.failure));
      case Kind::kOsError: break;
    }
    return py::make_tuple(o.number, py::none(), o.os_code);
  }

  std::optional<Sweep> sweep_;
};

// The line of the group that holds `item`, when the group is on one line;
// else 0.
std::int64_t line_of_item(const driver::CheckFindings& f, const std::string& item) {
  std::int32_t group = 0;
  if (item == "node_count") group = 1;
  else if (item == "time_step") group = 2;
  else if (item == "source_count") group = 3;
  else if (item.starts_with("source ") && item.ends_with(" position"))
    group = 3 + std::atoi(item.c_str() + 7);
  else if (item.starts_with("point_") && !f.groups.empty()) group = f.groups.back().group;
  for (const driver::GroupRead& g : f.groups)
    if (g.group == group) return g.first_line == g.last_line ? g.first_line : 0;
  return 0;
}

py::object or_none(std::int64_t v) { return v != 0 ? py::object(py::int_(v)) : py::none(); }
py::object or_none(const std::string& v) {
  return !v.empty() ? py::object(fs_text(v)) : py::none();
}

py::list findings_list(const driver::CheckFindings& f, const std::vector<driver::Finding>& all) {
  py::list list;
  for (const driver::Finding& w : all)
    list.append(py::make_tuple(kind_name(w.kind), fs_text(w.text),
                               or_none(w.line != 0 ? w.line : line_of_item(f, w.item)),
                               or_none(w.column), or_none(w.item)));
  return list;
}

const char* stage_name(driver::DeckError::Stage stage) {
  switch (stage) {
    case driver::DeckError::Stage::kOpen: return "open";
    case driver::DeckError::Stage::kRead: return "read";
    case driver::DeckError::Stage::kCapacity: return "capacity";
  }
  return "";
}

const char* verdict_name(driver::Stability::Verdict verdict) {
  using Verdict = driver::Stability::Verdict;
  switch (verdict) {
    case Verdict::kStable: return "stable";
    case Verdict::kGrowsAsTheModel: return "grows as the model";
    case Verdict::kAlternating: return "alternating";
    case Verdict::kGrows: return "grows";
    case Verdict::kNotANumber: return "not a number";
  }
  return "";
}

// What --check finds in the deck `text`, as if it were pevora.dat of
// `folder` (no free space asked for when empty): (status, text, fields or
// None, forecast or None, stability or None, warnings, notes, error or None).
// The fields are those read when the reader read the deck whole; a forecast
// is (steps, records, bytes, stop, last_time, estimate), a stability
// (verdict, growth, stable), each finding (kind, text, line, column, item),
// an error (stage, number, report, line, column, item, found, expected,
// capacity, system text).
py::tuple check(const py::bytes& text, const py::bytes& folder_bytes) {
  const std::string folder = path_of(folder_bytes);
  const std::string_view view = text;
  driver::CheckFindings f;
  without_gil([&] { f = findings_of(view, folder); });
  const driver::DeckError& e = f.error;
  const bool read_whole = !f.has_error || (e.stage == driver::DeckError::Stage::kCapacity &&
                                           f.run.source_count <= model::kMaxSources);
  py::object fields = read_whole ? py::cast(f.run) : py::object(py::none());
  py::object forecast = py::none(), stability = py::none(), error = py::none();
  if (f.has_forecast) {
    const driver::ResultForecast& r = f.forecast;
    forecast = py::make_tuple(r.march.steps, r.records, r.bytes, stop_name(r.march.stop),
                              r.march.last_time, r.march.estimate);
  }
  if (f.has_model)
    stability = py::make_tuple(verdict_name(f.stability.verdict), f.stability.step.growth,
                               f.stability.stable());
  if (f.has_error)
    error = py::make_tuple(stage_name(e.stage), e.error_number, fs_text(e.report), e.line, e.column,
                           fs_text(e.item), fs_text(e.found), fs_text(e.expected),
                           fs_text(e.capacity), fs_text(e.system_text));
  std::string said;
  {
    FpScope fp;
    said = driver::check_text(f);
  }
  return py::make_tuple(f.status, fs_text(said), fields, forecast, stability,
                        findings_list(f, f.warnings), findings_list(f, f.notes), error);
}

// The bytes of the file at `path`, for a check.
py::bytes file_bytes(const py::bytes& path_bytes) {
  const std::string path = path_of(path_bytes);
  std::string bytes;
  try {
    without_gil([&] { bytes = read_whole_file(path, read_stops()); });
  } catch (const Interrupted&) {
    raise_interrupted();
  } catch (const std::system_error& e) {
    raise_os_error(e);
  }
  return py::bytes(bytes);
}

// The steps a run of `time_step` and `end_time` is foreseen to take, for a
// progress bar: at most the cap, at least one.
std::int32_t estimated_steps(double time_step, double end_time) {
  FpScope fp;
  const double steps = end_time / time_step;
  if (!(time_step > 0.0) || !std::isfinite(steps) || steps >= model::kMaxSteps)
    return model::kMaxSteps;
  return std::max(1, static_cast<std::int32_t>(std::ceil(steps)));
}

// The program's floating-point environment for Python code of the package's
// own that computes (a progress bar's): entered, it holds the caller's,
// which comes back on leaving.
class ProgramEnvironment {
 public:
  void enter() {
    std::feholdexcept(&caller_);
    platform::set_up_floating_point();
  }
  void leave() { std::fesetenv(&caller_); }

 private:
  std::fenv_t caller_;
};

// (time, x, u, warnings) of a result file, each warning a (kind, text).
py::tuple read(const py::bytes& path_bytes) {
  const std::string path = path_of(path_bytes);
  ResultFile file;
  try {
    without_gil([&] {
      FpScope fp;
      file = read_result_file(path, read_stops());
    });
  } catch (const std::system_error& e) {
    raise_os_error(e);
  } catch (const Interrupted&) {
    raise_interrupted();
  }
  const std::size_t steps = file.time.size();
  const std::size_t width = file.x.size();
  py::list warnings;
  for (const ReadWarning& w : file.warnings) warnings.append(py::make_tuple(w.kind, w.text));
  return py::make_tuple(take_array(std::move(file.time), steps),
                        take_array(std::move(file.x), width),
                        take_array(std::move(file.u), steps, width), warnings);
}

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The records of the rows of u: for each row the time of the row, and for
// each node its position and value, as the program writes them. Arrays of
// another type are converted to doubles here, to nearest as well.
py::bytes records(const py::object& time_given, const py::object& x_given,
                  const py::object& u_given) {
  FpScope fp;
  const Doubles time = Doubles::ensure(time_given);
  const Doubles x = Doubles::ensure(x_given);
  const Doubles u = Doubles::ensure(u_given);
  if (!time || !x || !u) throw py::type_error("records: time, x and u must be arrays of numbers");
  if (time.ndim() != 1 || x.ndim() != 1 || u.ndim() != 2 || u.shape(0) != time.shape(0) ||
      u.shape(1) != x.shape(0))
    throw std::invalid_argument("records: time (steps,), x (nodes,) and u (steps, nodes) needed");
  const auto steps = static_cast<std::size_t>(time.shape(0));
  const auto width = static_cast<std::size_t>(x.shape(0));
  std::string out(steps * width * textio::kRecordWidth, '\0');
  without_gil([&] {
    const double* t = time.data();
    const double* positions = x.data();
    const double* values = u.data();
    char* at = out.data();
    for (std::size_t k = 0; k < steps; ++k) {
      for (std::size_t i = 0; i < width; ++i, at += textio::kRecordWidth) {
        const textio::Record r = textio::format_record(t[k], positions[i], values[k * width + i]);
        std::memcpy(at, r.data(), r.size());
      }
    }
  });
  return py::bytes(out);
}

}  // namespace
}  // namespace pevora::python

PYBIND11_MODULE(_pevora, m) {
  m.doc() = "The C++ side of the pevora package; use the package pevora.";
  m.attr("__version__") = py::str(pevora::kVersion);
  m.attr("build_commit") = py::str(pevora::kBuildCommit);
  namespace p = pevora::python;
  // numpy's interface is looked up once, on first use, under a guard that
  // the looking-up thread holds while it imports numpy and gives up the
  // interpreter's lock: runs ending together on threads would wait on each
  // other for good. Looked up here, on import, it is there for them.
  (void)py::dtype::of<double>();
  py::register_exception_translator(&p::translate_failures);
  py::class_<p::ProgramEnvironment>(m, "ProgramEnvironment")
      .def(py::init<>())
      .def("__enter__", [](p::ProgramEnvironment& e) { e.enter(); })
      .def("__exit__", [](p::ProgramEnvironment& e, const py::args&) { e.leave(); });
  // A deck's values, the model's RunParameters, made from and read as a
  // mapping keyed by the layout's names (the sources a list of pairs).
  py::class_<pevora::model::RunParameters>(m, "RunParameters")
      .def(py::init(&p::parameters_from), py::arg("fields"))
      .def("__getitem__",
           [](const pevora::model::RunParameters& run, const std::string& name) -> py::object {
             const py::dict fields = p::fields_of(run);
             if (!fields.contains(name)) throw py::key_error(name);
             return fields[name.c_str()];
           })
      .def("as_dict", &p::fields_of)
      .def(py::pickle(&p::fields_of, &p::parameters_from))
      .def("__repr__", [](const pevora::model::RunParameters& run) {
        return "RunParameters(" + py::repr(p::fields_of(run)).cast<std::string>() + ")";
      });
  m.def("check", &p::check, py::arg("text"), py::arg("folder"));
  m.def("file_bytes", &p::file_bytes, py::arg("path"));
  m.def("estimated_steps", &p::estimated_steps, py::arg("time_step"), py::arg("end_time"));
  m.def("read", &pevora::python::read, py::arg("path"));
  m.def("run", &p::run, py::arg("fields"), py::arg("keep_every"), py::arg("interruptible"),
        py::arg("progress"));
  py::class_<p::ThreadSweep>(m, "Sweep")
      .def(py::init<const py::list&, std::int32_t, std::int32_t>(), py::arg("decks"),
           py::arg("keep_every"), py::arg("lanes"))
      .def("start", &p::ThreadSweep::start, py::arg("workers"))
      .def("next", &p::ThreadSweep::next)
      .def("close", &p::ThreadSweep::close);
  m.def("widest_lanes", &pevora::model::widest_lanes);
  m.def("lanes_available", &pevora::model::lanes_available, py::arg("lanes"));
  py::class_<p::KeptBlocks>(m, "KeptBlocks")
      .def(py::init<std::size_t>(), py::arg("bound"))
      .def("__enter__", &p::KeptBlocks::enter)
      .def("__exit__", [](p::KeptBlocks& k, const py::args&) { k.leave(); });
  m.def("read_deck_text", &p::fields_of_text, py::arg("text"),
        py::arg("name") = py::bytes("<string>"));
  m.def("read_deck_file", &p::fields_of_file, py::arg("path"));
  m.def("deck_text",
        [](const pevora::model::RunParameters& fields) { return p::deck_text(fields); });
  m.def("deck_layout", &p::deck_layout);
  m.attr("max_steps") = pevora::model::kMaxSteps;
  m.attr("max_sources") = pevora::model::kMaxSources;
  m.attr("max_interior_nodes") = pevora::model::kMaxInterior;
  m.def("records", &pevora::python::records, py::arg("time"), py::arg("x"), py::arg("u"));
}
