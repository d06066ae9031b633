// Text from outside shown in messages: one form for the reports, pevora
// --check and pevora-table.
#include "textio/shown_text.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/report_text.h"

namespace {

using pevora::textio::shown_text;

TEST(ShownText, ControlBytesAsHexAndEveryOtherByteAsItIs) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"plain/name.out", "plain/name.out"},
      {std::string(1, '\0'), "\\x00"},
      {"\x01\x07\x08\t", "\\x01\\x07\\x08\\x09"},
      {"a\nb\rc", "a\\x0Ab\\x0Dc"},
      {"\x1b[31m\x1f", "\\x1B[31m\\x1F"},
      {" ~\x7f", " ~\\x7F"},
      {"back\\slash", "back\\slash"},
      {"\x80\xff caf\xc3\xa9", "\x80\xff caf\xc3\xa9"},  // bytes from 0x80 on, UTF-8 among them
  };
  for (const auto& c : cases) EXPECT_EQ(shown_text(c.text), c.shown) << c.shown;
}

// The reports show a path through their signal-safe buffer: byte for byte
// the form of every other message.
TEST(ShownText, TheReportsShowEveryByteTheSameWay) {
  for (int byte = 1; byte < 256; ++byte) {
    const char text[] = {'<', static_cast<char>(byte), '>', '\0'};
    char buffer[32];
    pevora::runtime::ReportText report(buffer, sizeof buffer);
    report.put_shown(text);
    EXPECT_EQ(std::string(buffer, report.size()), shown_text(text)) << byte;
  }
}

}  // namespace
