// Report text laid out into a fixed buffer, cut at its end, without
// allocating. Async-signal-safe.
#pragma once

#include <algorithm>
#include <cstddef>

#include "runtime/error_catalog.h"
#include "textio/shown_text.h"

namespace pevora::runtime {

inline constexpr const char* kReportTag = "pevora";

class ReportText {
 public:
  ReportText(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}
  void put(char ch) {
    if (size_ < capacity_) buffer_[size_++] = ch;
  }
  void put(const char* text) {
    while (*text != '\0') put(*text++);
  }
  void put_number(long long n) {
    char digits[24];
    int count = 0;
    unsigned long long u = n < 0 ? 0ull - static_cast<unsigned long long>(n)
                                 : static_cast<unsigned long long>(n);
    do digits[count++] = static_cast<char>('0' + u % 10);
    while ((u /= 10) != 0);
    if (n < 0) put('-');
    while (count > 0) put(digits[--count]);
  }
  // Text from outside the program (a path), as every message shows it
  // (textio/shown_text.h): a control byte would split the report or forge a
  // line of its own.
  void put_shown(const char* text) {
    char shown[textio::kShownByteMax];
    for (; *text != '\0'; ++text) {
      const std::size_t count = textio::show_byte(static_cast<unsigned char>(*text), shown);
      for (std::size_t i = 0; i < count; ++i) put(shown[i]);
    }
  }
  // The catalog text with its placeholders filled.
  void put_filled(const char* text_template, long long unit, const char* text) {
    for (const char* p = text_template; *p != '\0'; ++p) {
      if (p[0] == '%' && (p[1] == 'd' || p[1] == 'i')) {
        put_number(unit);
        ++p;
      } else if (p[0] == '%' && p[1] == 's') {
        put_shown(text);
        ++p;
      } else {
        put(*p);
      }
    }
  }
  // "%s: %s (%i): %s" and a line end; returns where the filled text begins.
  std::size_t put_report_line(const CatalogEntry& e, long long unit, const char* text) {
    put(kReportTag);
    put(": ");
    put(e.severity == Severity::kSevere ? "severe" : "error");
    put(" (");
    put_number(e.error_number);
    put("): ");
    const std::size_t filled = size_;
    put_filled(e.text_template, unit, text);
    put('\n');
    return filled;
  }
  char* end() { return buffer_ + size_; }
  std::size_t room() const { return capacity_ - size_; }
  void grow(int written) {
    // snprintf writes at most room() - 1 characters and its terminator.
    if (written > 0 && room() > 0) size_ += std::min(static_cast<std::size_t>(written), room() - 1);
  }
  std::size_t size() const { return size_; }
  void cut(std::size_t size) { size_ = size; }

 private:
  char* buffer_;
  std::size_t capacity_;
  std::size_t size_ = 0;
};

}  // namespace pevora::runtime
