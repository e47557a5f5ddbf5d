// Keeps a copy of the platform call table and puts it back when the object goes, so
// a test can swap single slots (a recording createFile, a short write) safely.
#pragma once

#include "platform/Platform.h"

namespace test {

class CallsOverride {
 public:
  CallsOverride() : saved_(plat::Calls()) {}
  ~CallsOverride() { plat::Calls() = saved_; }
  CallsOverride(const CallsOverride&) = delete;
  CallsOverride& operator=(const CallsOverride&) = delete;

  plat::CallTable& calls() { return plat::Calls(); }
  // The slots as they were before this override.
  const plat::CallTable& saved() const { return saved_; }

 private:
  plat::CallTable saved_;
};

}  // namespace test
