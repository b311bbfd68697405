/*
 * Tests falavia::app::start with build and run callbacks set on a Startup. On success it returns 0
 * and writes nothing to the stream. Every failure returns 101 and writes exactly one line.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <sstream>
#include <stdexcept>

#include "app/startup.h"

namespace {
using falavia::app::AppDescription;
using falavia::app::Startup;

AppDescription minimal() {
  AppDescription d{};
  d.product_name = "Falavia";
  return d;
}

TEST(Startup, BuildsOnAThreadWithAnEightMebibyteStackThenRuns) {
  std::size_t stack = 0;
  bool ran = false;
  Startup s;
  s.build = [&] {
    pthread_attr_t attr;
    // pthread_getattr_np reads the calling thread's attributes, so stack gets the size of the
    // thread that start ran build on.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return minimal();
  };
  s.run = [&](const AppDescription& d) -> falavia::Result<void> {
    ran = d.product_name == "Falavia";
    return {};
  };
  std::ostringstream err;
  EXPECT_EQ(falavia::app::start(s, err), 0);
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_TRUE(ran);
  EXPECT_EQ(err.str(), "");
}

TEST(Startup, EveryFailureEndsWithStatus101AndOneLine) {
  struct Case {
    std::size_t stack;
    bool build_fails;
    bool run_fails;
    std::string line_start;
  };
  // Half the size_t range is far beyond any stack the system can give, so thread creation fails
  // before build runs.
  const Case cases[] = {
      {~std::size_t{0} / 2, false, false, "fatal: unable to create thread with 8MiB stack: "},
      {falavia::app::kBuildStack, true, false,
       "error while building the generated application context during creation: no icon"},
      {falavia::app::kBuildStack, false, true,
       "fatal: error while running the application: no display"},
  };
  for (const Case& c : cases) {
    bool ran = false;
    Startup s;
    s.stack_size = c.stack;
    s.build = [&] {
      if (c.build_fails) throw std::runtime_error("no icon");
      return minimal();
    };
    s.run = [&](const AppDescription&) -> falavia::Result<void> {
      ran = true;
      if (c.run_fails) return falavia::fail("no display");
      return {};
    };
    std::ostringstream err;
    EXPECT_EQ(falavia::app::start(s, err), 101);
    const std::string line = err.str();
    // rfind from position 0 can match only at the start, so this checks the line's prefix.
    EXPECT_EQ(line.rfind(c.line_start, 0), 0u) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    // run is reached only after build succeeds. A failed thread or a throwing build leaves ran
    // false.
    EXPECT_EQ(ran, c.run_fails);
  }
}

}  // namespace
