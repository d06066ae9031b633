// The error catalog: every error a run can end with, its number, severity and
// text, each written once. The number is the one shown in the report and, for
// a severe error, in its low eight bits, the exit status.
#pragma once

#include <cstdint>

namespace pevora::runtime {

enum class Severity : std::uint32_t { kError = 2, kSevere = 3 };  // the condition's two top bits

struct CatalogEntry {
  int error_number;
  Severity severity;
  const char* text_template;  // %d: unit number, %s: full path or event name
};

// The catalog keeps each entry to one pair of lines.
// clang-format off
// Input and output errors, reported on a connection.
inline constexpr CatalogEntry kPermissionDenied{
    9, Severity::kSevere, "permission to access file denied, unit %d, file %s"};
inline constexpr CatalogEntry kRecordTooLong{
    22, Severity::kSevere, "input record too long, unit %d, file %s"};
inline constexpr CatalogEntry kEndOfFile{
    24, Severity::kSevere, "end-of-file during read, unit %d, file %s"};
inline constexpr CatalogEntry kFileNotFound{
    29, Severity::kSevere, "file not found, unit %d, file %s"};
inline constexpr CatalogEntry kOpenFailure{
    30, Severity::kSevere, "open failure, unit %d, file %s"};
inline constexpr CatalogEntry kWriteError{
    38, Severity::kSevere, "error during write, unit %d, file %s"};
inline constexpr CatalogEntry kReadError{
    39, Severity::kSevere, "error during read, unit %d, file %s"};
inline constexpr CatalogEntry kNoSuchDevice{
    42, Severity::kSevere, "no such device, unit %d, file %s"};
inline constexpr CatalogEntry kFileNameError{
    43, Severity::kSevere, "file name specification error, unit %d, file %s"};
inline constexpr CatalogEntry kReadOnlyWrite{
    47, Severity::kSevere, "write to READONLY file, unit %d, file %s"};
inline constexpr CatalogEntry kSyntaxError{
    59, Severity::kSevere, "list-directed I/O syntax error, unit %d, file %s"};
inline constexpr CatalogEntry kConversionError{
    64, Severity::kSevere, "input conversion error, unit %d, file %s"};

// An index beyond a fixed capacity.
inline constexpr CatalogEntry kArrayBounds{
    161, Severity::kSevere, "Program Exception - array bounds exceeded"};

// control-C, control-BREAK, window-CLOSE.
inline constexpr CatalogEntry kConsoleEvent{
    200, Severity::kError, "program aborting due to %s event"};
// clang-format on

// The whole catalog, in number order, as a table to walk.
inline constexpr const CatalogEntry* kCatalog[] = {
    &kPermissionDenied, &kRecordTooLong,   &kEndOfFile,    &kFileNotFound,  &kOpenFailure,
    &kWriteError,       &kReadError,       &kNoSuchDevice, &kFileNameError, &kReadOnlyWrite,
    &kSyntaxError,      &kConversionError, &kArrayBounds,  &kConsoleEvent};

// Console events, numbered as their reports and exit statuses know them.
enum class ConsoleEvent : int { kControlC = 0, kControlBreak = 1, kWindowClose = 2 };

// The event's name as the report text shows it.
const char* event_name(ConsoleEvent event);

// The condition value: the severity in the two top bits, the number below.
std::uint32_t condition_value(const CatalogEntry& entry);

// Where exit statuses keep eight bits, a severe error shows as its own number.
int severe_exit_status(const CatalogEntry& entry);

}  // namespace pevora::runtime
