#pragma once
// A virtual X display of the test's own (Xvfb picks a free display number), removed with the
// object.

#include <sys/types.h>

#include <string>

namespace kiv::desktop::test {

class Xvfb {
 public:
  // A 24-bit screen of `width` by `height`; throws when Xvfb does not start.
  Xvfb(int width, int height);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace kiv::desktop::test
