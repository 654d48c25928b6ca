/*
 * Checks, character by character, what a progress line writes for a given series of additions and
 * pauses. Each case is a list of steps that runSteps plays against a ProgressLine writing to a
 * string. Time comes from a variable the steps move forward, captured by reference, so the tests
 * do not sleep and the rates are exact. The text is compared whole, carriage returns and padding
 * included.
 */
#include "tools/progress_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

namespace orvane::tools {
namespace {

using std::chrono::milliseconds;

// One step of a run: the clock moves on by `later`, then `records` more are
// added, or the line is finished.
struct Step {
  int later;
  std::size_t records;
  bool finish = false;
};

struct Case {
  const char* name;
  bool onTerminal;
  std::vector<Step> steps;
  std::string drawn;
};

std::string runSteps(const Case& c) {
  std::ostringstream out;
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  ProgressLine progress(out, c.onTerminal, "importing", [&] { return now; });
  for (const Step& step : c.steps) {
    now += milliseconds(step.later);
    if (step.finish) {
      progress.finish();
    } else {
      progress.add(step.records);
    }
  }
  return out.str();
}

TEST(ProgressLineTest, DrawsOnATerminalAtMostFourTimesASecond) {
  // In the second case records arrive at 0, 100, 249 and 250 ms; the middle two draw nothing, and
  // 4 records in 0.25 s give 16 records/s. In the last, 1000 records in 10.25 s give 97, rounded
  // down, and two spaces cover the digits left from "4000".
  const Case cases[] = {
      {"not a terminal: nothing at all",
       false,
       {{0, 1}, {300, 500}, {2000, 1000}, {0, 0, true}},
       ""},
      {"first record drawn at once, the rest only after a quarter second",
       true,
       {{0, 1}, {100, 1}, {149, 1}, {1, 1}},
       "\rimporting: 1 record\rimporting: 4 records, 16 records/s"},
      {"finish ends the line with a newline, once",
       true,
       {{0, 1}, {1000, 999}, {1000, 1000}, {0, 0, true}, {0, 0, true}, {500, 7}},
       "\rimporting: 1 record\rimporting: 1000 records, 1000 records/s"
       "\rimporting: 2000 records, 1000 records/s"
       "\rimporting: 2000 records, 1000 records/s\n"},
      {"a quick job still gets its final line, without a rate",
       true,
       {{0, 16}, {5, 0, true}},
       "\rimporting: 16 records\rimporting: 16 records\n"},
      {"nothing added: the final line says none", true, {{0, 0, true}}, "\rimporting: 0 records\n"},
      {"a shorter line covers the longer one before it",
       true,
       {{0, 1}, {100, 999}, {150, 0}, {10000, 0, true}},
       "\rimporting: 1 record\rimporting: 1000 records, 4000 records/s"
       "\rimporting: 1000 records, 97 records/s  \n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runSteps(c), c.drawn) << c.name;
  }
}

}  // namespace
}  // namespace orvane::tools
