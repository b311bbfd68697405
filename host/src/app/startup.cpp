/*
 * Runs the description build on its own thread with the requested stack, waits for it, then passes
 * the result to the run callback. A failure to make the thread, to build or to run writes one line
 * to err and returns kStartupFailure.
 */
#include "app/startup.h"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <ostream>

#include "base/os_error.h"

namespace falavia::app {
namespace {

struct BuildJob {
  const std::function<AppDescription()>* build;
  // Starts as a failure so the field holds a value before the thread writes it.
  Result<AppDescription> result = fail("the build did not run");
};

void* run_build(void* arg) {
  auto* job = static_cast<BuildJob*>(arg);
  // An exception cannot travel back to the caller through pthread_join, so each is turned into a
  // failure result here.
  try {
    job->result = (*job->build)();
  } catch (const std::exception& e) {
    job->result = fail(e.what());
  } catch (...) {
    job->result = fail("unknown error");
  }
  return nullptr;
}

}  // namespace

int start(const Startup& s, std::ostream& err) {
  BuildJob job{&s.build};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, s.stack_size);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, run_build, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    err << "fatal: unable to create thread with 8MiB stack: " << os_error_text(rc) << std::endl;
    return kStartupFailure;
  }
  // Joining before reading job.result orders the thread's write before the read and keeps job,
  // which lives on this stack, alive for the whole build.
  pthread_join(thread, nullptr);
  if (!job.result) {
    err << "error while building the generated application context during creation: "
        << job.result.error() << std::endl;
    return kStartupFailure;
  }
  if (auto ran = s.run(*job.result); !ran) {
    err << "fatal: error while running the application: " << ran.error() << std::endl;
    return kStartupFailure;
  }
  return 0;
}

}  // namespace falavia::app
