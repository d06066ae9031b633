// One number text of the deck, scanned byte by byte into a bounded standard
// form, and its conversion to a real or an integer. Pure: no I/O, no reports;
// the reader decides which catalog entry a result means.
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <system_error>

namespace pevora::textio {

static_assert(std::numeric_limits<double>::is_iec559);

// What a conversion gives: a value, or the reason it has none.
enum class Conversion {
  kOk,
  kBadShape,    // passes the number rules but is not a number of this kind
  kOutOfRange,  // beyond the largest finite double, or beyond the 32-bit range
};

// The exponent letters of a number text: D, E, Q in either case.
constexpr bool is_exponent_letter(int byte) {
  switch (byte) {
    case 'D':
    case 'E':
    case 'Q':
    case 'd':
    case 'e':
    case 'q': return true;
    default: return false;
  }
}

// Accepted bytes: digits, "+", "-", "." and the exponent letters D E Q d e q.
// The number rules (any break is a syntax error, whatever else is wrong):
// no other byte, no sign directly after a sign, one "." at most, one exponent
// letter at most, a letter only after a digit since the start or the last
// sign, and a digit after the last sign (so at least one digit).
// The shape, checked separately:   [sign] mantissa [exponent]
//   mantissa  digits with at most one "." among or around them, one digit at least
//   exponent  letter [ [sign] digits ]  |  sign digits
// A text may be of any length: leading zeros are dropped, the first
// kMaxDigits significant digits kept and the rest folded into one sticky
// nonzero digit, which keeps the rounding of every double exact (a decision
// between two doubles never needs more than 768 significant digits).
class NumberText {
 public:
  static constexpr int kMaxDigits = 800;

  void add(unsigned char byte) {
    const bool sign = byte == '+' || byte == '-';
    if (byte >= '0' && byte <= '9') {
      add_digit(byte - '0');
    } else if (byte == '.') {
      add_point();
    } else if (sign) {
      add_sign(byte == '-');
    } else if (is_exponent_letter(byte)) {
      add_letter();
    } else {
      breaks_rules_ = true;
    }
    last_was_sign_ = sign;
  }

  // True when the text breaks the number rules (a syntax error).
  bool breaks_rules() const { return breaks_rules_ || !digit_since_sign_; }
  // Neither "." nor an exponent letter.
  bool integer_form() const { return !has_point_ && !has_letter_; }

  // The double nearest to the value written, ties to even; a value below the
  // smallest subnormal becomes a zero of the text's sign. Requires !breaks_rules().
  Conversion to_real(double& value) const {
    if (!good_shape()) return Conversion::kBadShape;
    if (digit_count_ == 0) {
      value = negative_ ? -0.0 : 0.0;
      return Conversion::kOk;
    }
    const std::int64_t written = exponent_negative_ ? -exponent_ : exponent_;
    std::int64_t scale = written + point_shift_;  // value = digits x 10^scale
    int count = digit_count_;
    char text[kMaxDigits + 40];
    char* end = text;
    if (negative_) *end++ = '-';
    for (int i = 0; i < digit_count_; ++i) *end++ = static_cast<char>('0' + digits_[i]);
    if (sticky_) {
      *end++ = '1';
      ++count;
      --scale;
    }
    // The value lies in [10^(scale+count-1), 10^(scale+count)).
    if (scale + count - 1 > 308) return Conversion::kOutOfRange;
    if (scale + count < -324) {
      value = negative_ ? -0.0 : 0.0;
      return Conversion::kOk;
    }
    *end++ = 'e';
    end = std::to_chars(end, text + sizeof text, scale).ptr;
    double result = 0.0;
    const auto [ptr, ec] = std::from_chars(text, end, result);
    if (ec == std::errc::result_out_of_range) {
      // Reported both for overflow and for a result that rounds to zero.
      if (scale + count > 0) return Conversion::kOutOfRange;
      value = negative_ ? -0.0 : 0.0;
      return Conversion::kOk;
    }
    value = result;
    return Conversion::kOk;
  }

  // An integer item: integer form must be a plain integer in the 32-bit range;
  // real form converts as a real, truncated toward zero to 64 bits, of which
  // the low 32 are kept (0 from 2^63 in magnitude on). Requires !breaks_rules().
  Conversion to_integer(std::int32_t& value) const {
    if (integer_form()) return to_plain_integer(value);
    double real = 0.0;
    const Conversion c = to_real(real);
    if (c != Conversion::kOk) return c;
    std::int64_t whole = 0;
    if (std::fabs(real) < 0x1p63) whole = static_cast<std::int64_t>(real);
    value = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(whole)));
    return Conversion::kOk;
  }

  // An optional leading sign and digits, in -2147483648 .. 2147483647.
  Conversion to_plain_integer(std::int32_t& value) const {
    if (!integer_form() || exponent_started()) return Conversion::kBadShape;
    const std::uint64_t limit = negative_ ? 0x80000000u : 0x7fffffffu;
    if (magnitude_ > limit) return Conversion::kOutOfRange;
    const std::int64_t signed_value = negative_ ? -static_cast<std::int64_t>(magnitude_)
                                                : static_cast<std::int64_t>(magnitude_);
    value = static_cast<std::int32_t>(signed_value);
    return Conversion::kOk;
  }

 private:
  enum class Phase { kStart, kSign, kMantissa, kLetter, kExponentSign, kExponentDigits };
  static constexpr std::int64_t kExponentCap = 1'000'000'000'000'000;  // saturates here
  static constexpr std::uint64_t kMagnitudeCap = 1ull << 32;           // beyond any int32

  bool exponent_started() const { return phase_ >= Phase::kLetter; }
  bool good_shape() const { return !bad_shape_ && mantissa_digits_ > 0; }

  void add_digit(int digit) {
    digit_since_sign_ = true;
    if (exponent_started()) {
      phase_ = Phase::kExponentDigits;
      exponent_ = exponent_ * 10 + digit;
      if (exponent_ > kExponentCap) exponent_ = kExponentCap;
      return;
    }
    phase_ = Phase::kMantissa;
    ++mantissa_digits_;
    if (!has_point_) {
      magnitude_ = magnitude_ * 10 + static_cast<std::uint64_t>(digit);
      if (magnitude_ > kMagnitudeCap) magnitude_ = kMagnitudeCap;
    }
    if (digit_count_ == 0 && digit == 0) {  // a leading zero
      if (has_point_) --point_shift_;
      return;
    }
    if (digit_count_ < kMaxDigits) {
      digits_[digit_count_++] = static_cast<unsigned char>(digit);
      if (has_point_) --point_shift_;
    } else {
      if (digit != 0) sticky_ = true;
      if (!has_point_) ++point_shift_;
    }
  }

  void add_point() {
    if (has_point_) breaks_rules_ = true;
    has_point_ = true;
    if (exponent_started()) bad_shape_ = true;
    else phase_ = Phase::kMantissa;
  }

  void add_sign(bool minus) {
    if (last_was_sign_) breaks_rules_ = true;
    digit_since_sign_ = false;
    switch (phase_) {
      case Phase::kStart:
        negative_ = minus;
        phase_ = Phase::kSign;
        break;
      case Phase::kSign:  // only after a sign: a break of the rules already
        bad_shape_ = true;
        break;
      case Phase::kMantissa:  // an exponent without a letter: 1.0+3
        [[fallthrough]];
      case Phase::kLetter:
        exponent_negative_ = minus;
        phase_ = Phase::kExponentSign;
        break;
      case Phase::kExponentSign:
      case Phase::kExponentDigits:
        bad_shape_ = true;  // 1+2+3, 1e5-3
        break;
    }
  }

  void add_letter() {
    if (has_letter_ || !digit_since_sign_) breaks_rules_ = true;
    has_letter_ = true;
    if (phase_ == Phase::kMantissa) phase_ = Phase::kLetter;
    else bad_shape_ = true;  // after an exponent begun by a sign: 1+5e3
  }

  // Number rules.
  bool breaks_rules_ = false;
  bool last_was_sign_ = false;
  bool digit_since_sign_ = false;
  bool has_point_ = false;
  bool has_letter_ = false;
  // Shape.
  Phase phase_ = Phase::kStart;
  bool bad_shape_ = false;
  std::int64_t mantissa_digits_ = 0;
  // Value: (-1)^negative x digits x 10^(point_shift + exponent) [+ sticky].
  bool negative_ = false;
  int digit_count_ = 0;
  bool sticky_ = false;
  std::int64_t point_shift_ = 0;
  bool exponent_negative_ = false;
  std::int64_t exponent_ = 0;
  std::uint64_t magnitude_ = 0;  // integer part, saturated, for plain integers
  unsigned char digits_[kMaxDigits];
};

// The whole text at once, as tests and fuzzers use it.
inline NumberText scan_number_text(std::string_view text) {
  NumberText number;
  for (const char byte : text) number.add(static_cast<unsigned char>(byte));
  return number;
}

}  // namespace pevora::textio
