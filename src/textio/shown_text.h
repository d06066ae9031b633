// Text from outside the program (a path, a deck's line) as every message of
// the system shows it: each control byte (the C0 bytes, a line break and a
// carriage return among them, and DEL) as \xHH with capital hex digits, so
// that no name can split a message or print a line that reads as one of its
// own; every other byte as it is, a backslash and bytes from 0x80 on
// included. The reports, pevora --check and pevora-table all show text
// through this.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pevora::textio {

// The most bytes one byte is shown as ("\x1B").
inline constexpr std::size_t kShownByteMax = 4;

// Writes `byte` as shown at `out` (room for kShownByteMax bytes) and returns
// the count written, 1 or 4. Allocates nothing and calls nothing: safe in a
// signal handler.
constexpr std::size_t show_byte(unsigned char byte, char* out) noexcept {
  if (byte >= 0x20 && byte != 0x7F) {
    out[0] = static_cast<char>(byte);
    return 1;
  }
  constexpr char kHex[] = "0123456789ABCDEF";
  out[0] = '\\';
  out[1] = 'x';
  out[2] = kHex[byte >> 4];
  out[3] = kHex[byte & 0xF];
  return kShownByteMax;
}

// The whole of `text` as shown; a NUL byte in it shows as \x00.
std::string shown_text(std::string_view text);

}  // namespace pevora::textio
