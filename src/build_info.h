// What a build is: the project's version and the commit it was built from.
// The definitions are written by the build (cmake/build_info.cmake).
#pragma once

#include <string>

namespace pevora {

extern const char kVersion[];      // "1.0.0"
extern const char kBuildCommit[];  // "3a301da4b2c1", "3a301da4b2c1-modified", or "" when unknown

// "pevora 1.0.0 (commit 3a301da4b2c1)\n", without the commit when it is unknown.
inline std::string version_line(const char* program) {
  std::string line = std::string(program) + " " + kVersion;
  if (kBuildCommit[0] != '\0') line += std::string(" (commit ") + kBuildCommit + ")";
  return line + "\n";
}

}  // namespace pevora
