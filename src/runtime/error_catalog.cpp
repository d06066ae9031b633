/*
 * Looks up event names and packs catalog entries into condition values and exit statuses.
 */
#include "runtime/error_catalog.h"

namespace pevora::runtime {

namespace {

// Indexed by ConsoleEvent's value, so the order must match the enumerators.
constexpr const char* kEventNames[] = {"control-C", "control-BREAK", "window-CLOSE"};

}  // namespace

const char* event_name(ConsoleEvent event) { return kEventNames[static_cast<int>(event)]; }

std::uint32_t condition_value(const CatalogEntry& e) {
  return (static_cast<std::uint32_t>(e.severity) << 30) +
         static_cast<std::uint32_t>(e.error_number);
}

int severe_exit_status(const CatalogEntry& e) {
  // Severe 38 packs to 0xC0000026, whose low byte 0x26 is 38 again.
  return static_cast<int>(condition_value(e) & 0xFFu);
}

}  // namespace pevora::runtime
