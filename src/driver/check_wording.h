// The words and figures of pevora --check: numbers as it writes them, deck
// text made safe to show, and the names of the deck's groups.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/run_parameters.h"

namespace pevora::driver::wording {

// The shortest text that reads back as `v`.
std::string num(double v);
// `v` to 20 significant digits.
std::string exact(double v);
// A count with thousands separated by commas: 2,585,000,000.
std::string count_text(long long v);
// A size in bytes in decimal units, to 3 significant digits: "517 bytes",
// "25.9 kB", "2.59 GB".
std::string plain_size(unsigned long long bytes);
// A growth factor to the fewest digits (from 4) that keep it on its side of
// `against`: -0.5608, 1.0000065 against 1.
std::string factor(double v, double against);
// Deck text or a path with each control byte and DEL as \xHH, so that no
// text can split a line of the output.
std::string shown(std::string_view text);

// The sources a deck's count makes read_deck read.
std::int32_t sources_read(std::int32_t source_count);
// Group g (1 the rod, 2 time, 3 the count, 3 + j source j, then the point
// loss): its name, its number of values, its values as read.
std::string group_title(std::int32_t g, std::int32_t sources);
std::int32_t group_size(std::int32_t g, std::int32_t sources);
std::string group_values(std::int32_t g, std::int32_t sources, const model::RunParameters& run);
// "line 4" or "lines 2-3".
std::string lines_text(std::int64_t first, std::int64_t last);

}  // namespace pevora::driver::wording
