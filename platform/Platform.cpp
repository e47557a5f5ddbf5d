// The table of platform calls in use, which starts as the system's own.
#include "platform/Platform.h"

namespace plat {

CallTable& Calls() {
  static CallTable table = SystemCalls();
  return table;
}

}  // namespace plat
