// The result file, read block by block and taken apart into steps by the
// step reader that pevora-table shares (textio/result_steps.h). Values are
// converted as they pass: the positions of the first step, each step's time
// and every value.
#include "result_reader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "block_memory.h"
#include "deck_run.h"
#include "textio/field_value.h"
#include "textio/record_format.h"
#include "textio/result_steps.h"

namespace pevora::python {
namespace {

using textio::kRecordWidth;
using textio::RecordField;

constexpr std::size_t kBlockRecords = 5577;  // about 256 KiB
// A file that never waits (a regular one) is a read of a block at a time.
constexpr std::size_t kReadsBetweenLooks = 128;

// The steps into the arrays: x once, then one time per step and every value.
class Arrays {
 public:
  explicit Arrays(ResultFile& out) : out_(out) {}

  void first_step(const char* first, std::size_t records) {
    for (std::size_t j = 0; j < records; ++j)
      out_.x.push_back(
          textio::field_value(textio::field_of(first + j * kRecordWidth, RecordField::kPosition)));
  }

  void take(const char* r, std::size_t node, double value) {
    if (node == 0)
      out_.time.push_back(textio::field_value(textio::field_of(r, RecordField::kTime)));
    out_.u.push_back(value);
  }

 private:
  ResultFile& out_;
};

[[noreturn]] void not_a_result_file(const std::string& reason) {
  throw std::invalid_argument("not a pevora result file: " + reason);
}

}  // namespace

ResultFile read_result_file(const std::string& path, const ReadStops& stops) {
  const int handle = open_for_reading(path.c_str());
  if (handle < 0) throw std::system_error(errno, std::generic_category());
  HandleCloser closer(handle);
  ResultFile out;
  struct stat file {};
  if (::fstat(handle, &file) == 0 && S_ISREG(file.st_mode)) {
    // One value per record, filled front to back: in huge pages where the
    // system has them, since a page fault per 4 KiB costs as much as the
    // records' checks.
    out.u.reserve(static_cast<std::size_t>(file.st_size) / kRecordWidth);
  }

  Arrays arrays(out);
  textio::StepReader steps;
  std::vector<char> block(kBlockRecords * kRecordWidth);
  std::size_t held = 0;  // bytes of an unfinished record carried over
  for (std::size_t reads = 1;; ++reads) {
    if (reads % kReadsBetweenLooks == 0) stops.look();
    const long got = read_waiting(handle, block.data() + held, block.size() - held, stops);
    if (got < 0) throw std::system_error(errno, std::generic_category());
    if (got == 0) break;
    const std::size_t available = held + static_cast<std::size_t>(got);
    std::size_t at = 0;
    for (; at + kRecordWidth <= available; at += kRecordWidth) {
      if (!steps.take(block.data() + at, arrays)) not_a_result_file(steps.reason());
    }
    held = available - at;
    std::memmove(block.data(), block.data() + at, held);
  }

  if (!steps.finish(block.data(), held, arrays)) not_a_result_file(steps.reason());
  // The step reader's notes, in its order: a cut last record, then a last
  // step left incomplete.
  const std::vector<std::string>& notes = steps.notes();
  std::size_t next = 0;
  if (held > 0 && next < notes.size()) out.warnings.push_back({"record_cut", notes[next++]});
  if (const std::size_t rest = steps.left_out(); rest != 0) {
    out.u.resize(out.u.size() - rest);
    out.time.pop_back();
    if (next < notes.size()) out.warnings.push_back({"step_cut", notes[next++]});
  }
  return out;
}

}  // namespace pevora::python
