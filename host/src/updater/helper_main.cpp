// falavia-update-helper: the privileged step of an install (see helper.h).
#include <iostream>

#include "updater/helper.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return falavia::updater::update_helper_main(args, falavia::updater::default_config(), {}, std::cerr);
}
