/*
 * Checks what closing the window does, given whether the app is quitting, has a tray, runs a job
 * and has a live interface.
 */
#include "app/window_rules.h"

#include <gtest/gtest.h>

using namespace zentoria::app;

TEST(WindowRules, CloseDecision) {
  struct Case {
    const char* name;
    bool quitting, tray, job, alive;
    CloseDecision decision;
  };
  // Quitting comes first and closes even with a tray and a job. Next a tray hides the window. Only
  // without one do the job and the interface count, and a silent interface cannot be asked.
  const Case cases[] = {
      {"tray, no job", false, true, false, true, CloseDecision::hide},
      {"tray, job running", false, true, true, true, CloseDecision::hide},
      {"no tray, no job", false, false, false, true, CloseDecision::close},
      {"no tray, job, interface alive", false, false, true, true, CloseDecision::ask},
      {"no tray, job, interface silent", false, false, true, false, CloseDecision::cancel_and_close},
      {"quitting with a tray and a job", true, true, true, true, CloseDecision::close},
      {"quitting, no tray, job", true, false, true, true, CloseDecision::close},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decide_close(c.quitting, c.tray, c.job, c.alive), c.decision);
  }
}
