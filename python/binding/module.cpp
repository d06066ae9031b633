// The extension module pevora._pevora: the C++ side of the package. The
// Python side (pevora/__init__.py) gives it its public form; everything here
// takes plain values and returns plain values, arrays and bytes.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include "arrays.h"
#include "build_info.h"
#include "fp_scope.h"
#include "result_reader.h"
#include "textio/exponent_formatter.h"

namespace py = pybind11;

namespace pevora::python {
namespace {

// OSError with errno's code and text (FileNotFoundError for ENOENT, and so
// on); the Python side adds the path as it was given.
[[noreturn]] void raise_os_error(const std::system_error& e) {
  errno = e.code().value();
  PyErr_SetFromErrno(PyExc_OSError);
  throw py::error_already_set();
}

// (time, x, u, warnings) of a result file.
py::tuple read(const py::bytes& path_bytes) {
  const std::string path = path_bytes;
  ResultFile file;
  try {
    py::gil_scoped_release unlocked;
    FpScope fp;
    file = read_result_file(path);
  } catch (const std::system_error& e) {
    raise_os_error(e);
  }
  const std::size_t steps = file.time.size();
  const std::size_t width = file.x.size();
  py::list warnings;
  for (const std::string& w : file.warnings) warnings.append(w);
  return py::make_tuple(take_array(std::move(file.time), steps),
                        take_array(std::move(file.x), width),
                        take_array(std::move(file.u), steps, width), warnings);
}

// The records of the rows of u: for each row the time of the row, and for
// each node its position and value, as the program writes them.
py::bytes records(py::array_t<double, py::array::c_style | py::array::forcecast> time,
                  py::array_t<double, py::array::c_style | py::array::forcecast> x,
                  py::array_t<double, py::array::c_style | py::array::forcecast> u) {
  if (time.ndim() != 1 || x.ndim() != 1 || u.ndim() != 2 || u.shape(0) != time.shape(0) ||
      u.shape(1) != x.shape(0))
    throw std::invalid_argument("records: time (steps,), x (nodes,) and u (steps, nodes) needed");
  const auto steps = static_cast<std::size_t>(time.shape(0));
  const auto width = static_cast<std::size_t>(x.shape(0));
  std::string out(steps * width * textio::kRecordWidth, '\0');
  {
    py::gil_scoped_release unlocked;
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
  }
  return py::bytes(out);
}

}  // namespace
}  // namespace pevora::python

PYBIND11_MODULE(_pevora, m) {
  m.doc() = "The C++ side of the pevora package; use the package pevora.";
  m.attr("__version__") = py::str(pevora::kVersion);
  m.attr("build_commit") = py::str(pevora::kBuildCommit);
  m.def("read", &pevora::python::read, py::arg("path"));
  m.def("records", &pevora::python::records, py::arg("time"), py::arg("x"), py::arg("u"));
}
