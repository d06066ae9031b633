// --check against the run where the system refuses the deck's open, through
// the platform's table of system calls: the same status and the same catalog
// entry, with the system's words where the run's report shows them. The
// entries are pinned as well, so that a change to the run's own mapping (the
// one a device's refusal goes to, say) fails here too.
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "driver/check_findings.h"
#include "in_process.h"
#include "platform/files.h"
#include "test_support.h"

namespace {

using pevora::driver::CheckFindings;
using pevora::driver::DeckError;
using pevora::testing::InjectedFault;
using pevora::testing::ScratchDir;

// The findings of --check in `dir`, the deck's first open refused with `code`.
CheckFindings checked_with_open_refused(const ScratchDir& dir, int code) {
  char previous[4096];
  EXPECT_NE(getcwd(previous, sizeof previous), nullptr);
  EXPECT_EQ(chdir(dir.path().c_str()), 0);
  CheckFindings findings;
  {
    const InjectedFault fault({"open", 1, code});
    findings = pevora::driver::check_findings();
  }
  EXPECT_EQ(chdir(previous), 0);
  return findings;
}

TEST(CheckOpening, RefusedOpensAreTheRunsErrors) {
  // A refusal as not found is left out: a run creates a missing deck, so its
  // refused open and --check's refused look are not the same set-up.
  const struct {
    int code;
    int error;  // the run's, pinned
    DeckError::Refusal refusal;
    bool os_line = false;  // the run's report shows the system's words first
  } cases[] = {
      {EACCES, 9, DeckError::Refusal::kAccessDenied},
      {EPERM, 9, DeckError::Refusal::kAccessDenied},
      {EROFS, 9, DeckError::Refusal::kAccessDenied},
      {EISDIR, 9, DeckError::Refusal::kFolder},
      {EMFILE, 30, DeckError::Refusal::kTooManyFiles},
      {ENFILE, 30, DeckError::Refusal::kTooManyFiles},
      {ENXIO, 42, DeckError::Refusal::kNoDevice},
      {ENODEV, 42, DeckError::Refusal::kNoDevice},
      {ENAMETOOLONG, 43, DeckError::Refusal::kBadName},
      {ELOOP, 43, DeckError::Refusal::kBadName},
      {EINVAL, 43, DeckError::Refusal::kBadName},
      {EIO, 30, DeckError::Refusal::kOther, true},
      {ETXTBSY, 30, DeckError::Refusal::kOther, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(pevora::platform::os_text(c.code));
    ScratchDir dir;
    dir.write("pevora.dat", pevora::testing::deck());
    const CheckFindings f = checked_with_open_refused(dir, c.code);
    pevora::testing::FatalEnd run{-1, ""};
    {
      const InjectedFault fault({"open", 1, c.code});
      run = pevora::testing::run_in_process(dir);
    }
    EXPECT_EQ(run.exit_status, c.error);
    EXPECT_EQ(f.status, run.exit_status);
    ASSERT_TRUE(f.has_error);
    EXPECT_EQ(f.error.stage, DeckError::Stage::kOpen);
    EXPECT_EQ(f.error.refusal, c.refusal);
    EXPECT_EQ(f.error.system_text, pevora::platform::os_text(c.code));
    const std::string os_line =
        c.os_line ? "pevora: " + std::string(pevora::platform::os_text(c.code)) + "\n" : "";
    EXPECT_EQ(
        pevora::testing::report_lines(run.report),
        os_line + "pevora: severe (" + std::to_string(c.error) + "): " + f.error.report + "\n");
    EXPECT_FALSE(dir.exists("pevora.out"));
  }
}

}  // namespace
