/*
 * Checks may_capture against a table of four-flag requests. Only the row labelled microphone on
 * the app page expects permission. Every other combination in the table is expected to be refused,
 * including the one that names nothing.
 */
#include <gtest/gtest.h>

#include "app/capture.h"

namespace {
using falavia::app::CaptureRequest;
using falavia::app::may_capture;

TEST(Capture, OnlyTheMicrophoneAloneForTheAppsOwnPage) {
  struct Case {
    CaptureRequest request;
    bool allowed;
    const char* what;
  };
  const Case cases[] = {
      {{true, false, false, true}, true, "microphone, app page"},
      {{true, false, false, false}, false, "microphone, another page"},
      {{true, true, false, true}, false, "microphone and camera"},
      {{false, true, false, true}, false, "camera"},
      {{false, false, true, true}, false, "screen"},
      {{true, false, true, true}, false, "microphone and screen"},
      {{false, false, false, true}, false, "nothing named"},
  };
  for (const auto& c : cases) EXPECT_EQ(may_capture(c.request), c.allowed) << c.what;
}

}  // namespace
