// One number text through the reader's conversions, against the C library's:
// the number rules and the shape by a scan of their own here, the real by
// strtod bit for bit, the integer exactly. Any disagreement traps.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "textio/number_text.h"

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
bool sign(char c) { return c == '+' || c == '-'; }
// strchr also finds the terminating zero of its string, so a zero byte in the input has to be
// excluded separately.
bool letter(char c) { return std::strchr("DEQdeq", c) != nullptr && c != '\0'; }

// The number rules, byte by byte.
bool keeps_rules(std::string_view t) {
  int points = 0, letters = 0;
  bool digit_since_sign = false, last_was_sign = false;
  for (const char c : t) {
    if (!digit(c) && !sign(c) && c != '.' && !letter(c)) return false;
    if (sign(c) && last_was_sign) return false;
    if (c == '.' && ++points > 1) return false;
    // A letter needs a digit since the last sign and may occur once: "1E5" passes, "-E5" and
    // "1E5E" do not.
    if (letter(c) && (++letters > 1 || !digit_since_sign)) return false;
    // A sign starts a new run that needs its own digit, so "1+" and "1E+" fail at the final
    // return, as does the empty text, while "1-5" passes.
    if (sign(c)) digit_since_sign = false;
    if (digit(c)) digit_since_sign = true;
    last_was_sign = sign(c);
  }
  return digit_since_sign;
}

// [sign] mantissa [exponent], rewritten for strtod as
// [sign] mantissa "e" [sign] digits; false for another shape.
bool strtod_form(std::string_view t, std::string& out) {
  std::size_t i = 0;
  out.clear();
  if (i < t.size() && sign(t[i])) out += t[i++];
  std::size_t digits = 0;
  for (bool point = false; i < t.size() && (digit(t[i]) || (t[i] == '.' && !point)); ++i) {
    point = point || t[i] == '.';
    digits += digit(t[i]) ? 1 : 0;
    out += t[i];
  }
  if (digits == 0) return false;
  out += 'e';
  // Without an exponent the "e" already written gets a zero: "2" becomes "2e0". A letter with
  // nothing after it is treated alike, so "1E" becomes "1e0".
  if (i == t.size()) return out += '0', true;
  if (letter(t[i])) {
    if (++i == t.size()) return out += '0', true;
  } else if (!sign(t[i])) {
    // A sign may open the exponent without a letter: "1-5" becomes "1e-5", just as "1.5D+3"
    // becomes "1.5e+3".
    return false;
  }
  if (sign(t[i])) out += t[i++];
  if (i == t.size()) return false;
  for (; i < t.size(); ++i) {
    if (!digit(t[i])) return false;
    out += t[i];
  }
  return true;
}

// [sign] digits, in the 32-bit range or not.
bool plain_integer(std::string_view t, bool& in_range, std::int32_t& value) {
  // Reads the first byte unchecked, so the text must not be empty. The caller has already returned
  // for empty text, which breaks the number rules.
  std::size_t i = sign(t[0]) ? 1 : 0;
  if (i == t.size()) return false;
  std::int64_t magnitude = 0;
  for (; i < t.size(); ++i) {
    if (!digit(t[i])) return false;
    // The cap at 2^40 keeps long digit strings from overflowing 64 bits and still lies far outside
    // the 32-bit range, so the verdict stays right.
    magnitude = std::min<std::int64_t>(magnitude * 10 + (t[i] - '0'), std::int64_t{1} << 40);
  }
  const std::int64_t v = t[0] == '-' ? -magnitude : magnitude;
  in_range = v >= INT32_MIN && v <= INT32_MAX;
  if (in_range) value = static_cast<std::int32_t>(v);
  return true;
}

void check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

// The rules are compared first, and a text that breaks them goes no further. The others are
// converted both as a real and as an integer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using pevora::textio::Conversion;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const pevora::textio::NumberText number = pevora::textio::scan_number_text(text);
  const bool rules = keeps_rules(text);
  check(number.breaks_rules() == !rules);
  if (!rules) return 0;

  std::string c_text;
  const bool shape = strtod_form(text, c_text);
  double expected = 0.0;
  bool overflows = false;
  if (shape) {
    expected = std::strtod(c_text.c_str(), nullptr);
    // Only overflow counts as out of range. A value too small for a double comes back from strtod
    // as zero or a subnormal and must convert normally.
    overflows = std::isinf(expected);
  }
  double real = 0.0;
  const Conversion as_real = number.to_real(real);
  if (!shape) {
    check(as_real == Conversion::kBadShape);
  } else if (overflows) {
    check(as_real == Conversion::kOutOfRange);
  } else {
    check(as_real == Conversion::kOk);
    // Comparing bytes also tells -0.0 from 0.0, which == would not.
    check(std::memcmp(&real, &expected, sizeof real) == 0);
  }

  std::int32_t integer = 0;
  const Conversion as_integer = number.to_integer(integer);
  // A text such as "1-5" lands here too: it is a valid real, but the inner sign makes it a bad
  // shape for an integer.
  if (text.find_first_of(".DEQdeq") == std::string_view::npos) {
    bool in_range = false;
    std::int32_t plain = 0;
    if (!plain_integer(text, in_range, plain)) {
      check(as_integer == Conversion::kBadShape);
    } else if (!in_range) {
      check(as_integer == Conversion::kOutOfRange);
    } else {
      check(as_integer == Conversion::kOk && integer == plain);
    }
  } else {
    // Real form: the real truncated to 64 bits, its low 32 kept.
    check(as_integer == as_real);
    if (as_real == Conversion::kOk) {
      const double whole = std::trunc(expected);
      // The conversion to a signed 64-bit integer is defined only below 2^63 in magnitude; larger
      // values are expected to give 0. For "3e9" the low 32 bits of 3000000000 read as
      // -1294967296.
      const std::uint64_t bits = std::fabs(whole) < 0x1p63
                                     ? static_cast<std::uint64_t>(static_cast<std::int64_t>(whole))
                                     : 0;
      check(integer == static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)));
    }
  }
  return 0;
}
