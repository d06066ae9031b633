// numpy arrays that take over a vector's storage, without a copy.
#pragma once

#include <pybind11/numpy.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "block_memory.h"

namespace pevora::python {

namespace py = pybind11;

// A float64 array of `rows` x `columns` (one dimension when columns is 0)
// over the vector's elements, which the array then owns.
inline py::array_t<double> take_array(python::BlockVector<double>&& values, std::size_t rows,
                                      std::size_t columns = 0) {
  using Values = python::BlockVector<double>;
  auto* owned = new Values(std::move(values));
  py::capsule owner(owned, [](void* p) { delete static_cast<Values*>(p); });
  const auto r = static_cast<py::ssize_t>(rows);
  if (columns == 0) return py::array_t<double>({r}, {sizeof(double)}, owned->data(), owner);
  const auto c = static_cast<py::ssize_t>(columns);
  return py::array_t<double>(
      {r, c},
      {c * static_cast<py::ssize_t>(sizeof(double)), static_cast<py::ssize_t>(sizeof(double))},
      owned->data(), owner);
}

}  // namespace pevora::python
