#include "app/capture.h"

namespace falavia::app {

bool may_capture(const CaptureRequest& request) {
  // A request that also asks for a camera or the screen is refused whole:
  // granting it would grant those too.
  return request.audio && !request.video && !request.display && request.from_app_page;
}

}  // namespace falavia::app
