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
  std::optional<AppDescription> result;
  std::string error;
};

void* run_build(void* arg) {
  auto* job = static_cast<BuildJob*>(arg);
  try {
    job->result = (*job->build)();
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown error";
  }
  return nullptr;
}

}  // namespace

int start(const Startup& s, std::ostream& err) {
  BuildJob job{&s.build, std::nullopt, {}};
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
  pthread_join(thread, nullptr);
  if (!job.result) {
    err << "error while building the generated application context during creation: "
        << job.error << std::endl;
    return kStartupFailure;
  }
  if (auto failed = s.run(*job.result)) {
    err << "fatal: error while running the application: " << *failed << std::endl;
    return kStartupFailure;
  }
  return 0;
}

}  // namespace falavia::app
