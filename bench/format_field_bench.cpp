// format_field per value, on the values a run writes (times, positions and a
// decaying profile) and on doubles spread over the whole range, beside the
// general conversions it replaces: std::to_chars with seven significant digits
// and snprintf("%.6e"). Each value set is checked against std::to_chars once
// before anything is timed, so a fast wrong answer fails.
#include <benchmark/benchmark.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "textio/exponent_formatter.h"

namespace {

using pevora::textio::format_field;

constexpr std::size_t kSetSize = 4096;  // a power of two, cycled through

// What the result file holds: accumulated times, node positions and a
// profile between 0 and 1, with a few round values among them.
std::vector<double> typical_values() {
  std::vector<double> values;
  double time = 0.0;
  while (values.size() < kSetSize) {
    time += 0.01;
    values.push_back(time);
    for (int i = 0; i <= 10 && values.size() < kSetSize; i += 3) {
      values.push_back(0.1 * i);
      values.push_back(std::exp(-time) * std::sin(0.31415926 * i) + 0.8224786 * (i == 3));
    }
    values.push_back(0.25);
    values.push_back(1e-2);
  }
  values.resize(kSetSize);
  return values;
}

// Random finite bit patterns: every binary exponent equally likely.
std::vector<double> whole_range_values() {
  std::mt19937_64 rng(7);
  std::vector<double> values;
  while (values.size() < kSetSize) {
    const double v = std::bit_cast<double>(rng());
    if (std::isfinite(v)) values.push_back(v);
  }
  return values;
}

void to_chars_digits(double value, char* out) {
  std::to_chars(out, out + 32, value, std::chars_format::scientific, 6);
}

void snprintf_digits(double value, char* out) { std::snprintf(out, 32, "%.6e", value); }

// The seven digits and the exponent of a field must equal to_chars' digits.
bool agrees_with_to_chars(double value) {
  const auto field = format_field(value);
  if (value == 0 || !std::isfinite(value)) return field[1] != '.';
  char text[32] = {};
  to_chars_digits(std::fabs(value), text);
  const int exponent = std::atoi(std::strchr(text, 'e') + 1) + 1;
  char expected[16];
  std::snprintf(expected, sizeof expected,
                std::abs(exponent) <= 99 ? "%c0.%c%.6sE%c%02d" : "%c0.%c%.6s%c%03d",
                value < 0 ? '-' : ' ', text[0], text + 2, exponent < 0 ? '-' : '+',
                std::abs(exponent));
  return std::memcmp(field.data(), expected, field.size()) == 0;
}

bool check(benchmark::State& state, const std::vector<double>& values) {
  for (const double v : values) {
    if (!agrees_with_to_chars(v)) {
      state.SkipWithError(("format_field disagrees with to_chars on " + std::to_string(v)).c_str());
      return false;
    }
  }
  return true;
}

void run_format_field(benchmark::State& state, const std::vector<double>& values) {
  if (!check(state, values)) return;
  std::size_t i = 0;
  for (auto _ : state) {
    auto field = format_field(values[i++ & (kSetSize - 1)]);
    benchmark::DoNotOptimize(field);
  }
  state.SetItemsProcessed(state.iterations());
}

void run_write_field(benchmark::State& state, const std::vector<double>& values) {
  if (!check(state, values)) return;
  std::size_t i = 0;
  char out[16];
  for (auto _ : state) {
    pevora::textio::write_field(values[i++ & (kSetSize - 1)], out);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// The value column of a record, laid out the two ways a time loop can.
void run_value_column(benchmark::State& state, const std::vector<double>& values, bool in_place) {
  if (!check(state, values)) return;
  std::size_t i = 0;
  pevora::textio::Record record = pevora::textio::format_record(0.01, 0.1, 0.0);
  for (auto _ : state) {
    const double v = values[i++ & (kSetSize - 1)];
    if (in_place) {
      pevora::textio::write_field(v, record.data() + pevora::textio::kValueColumn);
    } else {
      const auto field = format_field(v);
      std::memcpy(record.data() + pevora::textio::kValueColumn, field.data(), field.size());
    }
    benchmark::DoNotOptimize(record);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void run_conversion(benchmark::State& state, const std::vector<double>& values,
                    void (*convert)(double, char*)) {
  std::size_t i = 0;
  char text[32];
  for (auto _ : state) {
    convert(values[i++ & (kSetSize - 1)], text);
    benchmark::DoNotOptimize(text);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_format_field_typical(benchmark::State& state) {
  static const auto values = typical_values();
  run_format_field(state, values);
}
void BM_format_field_whole_range(benchmark::State& state) {
  static const auto values = whole_range_values();
  run_format_field(state, values);
}
void BM_write_field_typical(benchmark::State& state) {
  static const auto values = typical_values();
  run_write_field(state, values);
}
void BM_write_field_whole_range(benchmark::State& state) {
  static const auto values = whole_range_values();
  run_write_field(state, values);
}
void BM_value_column_copied_from_format_field(benchmark::State& state) {
  static const auto values = typical_values();
  run_value_column(state, values, false);
}
void BM_value_column_written_in_place(benchmark::State& state) {
  static const auto values = typical_values();
  run_value_column(state, values, true);
}
void BM_to_chars_typical(benchmark::State& state) {
  static const auto values = typical_values();
  run_conversion(state, values, to_chars_digits);
}
void BM_to_chars_whole_range(benchmark::State& state) {
  static const auto values = whole_range_values();
  run_conversion(state, values, to_chars_digits);
}
void BM_snprintf_typical(benchmark::State& state) {
  static const auto values = typical_values();
  run_conversion(state, values, snprintf_digits);
}

BENCHMARK(BM_format_field_typical);
BENCHMARK(BM_format_field_whole_range);
BENCHMARK(BM_write_field_typical);
BENCHMARK(BM_write_field_whole_range);
BENCHMARK(BM_value_column_copied_from_format_field);
BENCHMARK(BM_value_column_written_in_place);
BENCHMARK(BM_to_chars_typical);
BENCHMARK(BM_to_chars_whole_range);
BENCHMARK(BM_snprintf_typical);

}  // namespace
