#include "util/exit.h"

#include <cstdio>
#include <cstdlib>

namespace tw::util {

void Exit(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace tw::util
