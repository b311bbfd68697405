// What the page may capture from the learner's devices: the microphone, for
// the learner's own take of a card, and nothing else — no camera, no screen,
// and never for a page that is not the app's own.
//
//   app::CaptureRequest asked{.audio = true, .video = false, .display = false,
//                             .from_app_page = true};
//   if (app::may_capture(asked)) ...allow...; else ...deny...;
//
// The shell fills the request from the engine's permission request and the
// address the view shows, and answers every such request: one it does not
// allow is denied, never left open.
#pragma once

namespace falavia::app {

struct CaptureRequest {
  bool audio = false;    // a microphone
  bool video = false;    // a camera
  bool display = false;  // the screen or a window
  bool from_app_page = false;  // the view shows a page of the app's origin
};

// True only for the microphone alone, asked by the app's own page.
bool may_capture(const CaptureRequest& request);

}  // namespace falavia::app
