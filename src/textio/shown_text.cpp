/*
 * Joins what show_byte writes for the bytes of a text, in their order, into one string.
 */
#include "textio/shown_text.h"

namespace pevora::textio {

std::string shown_text(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  char bytes[kShownByteMax];
  for (const char c : text) shown.append(bytes, show_byte(static_cast<unsigned char>(c), bytes));
  return shown;
}

}  // namespace pevora::textio
