/*
 * Hands every caller the same process-wide value, built on first call, so changes persist.
 */
#include "support/TestSeams.h"

TestSeams& Seams() {
  static TestSeams seams;
  return seams;
}
