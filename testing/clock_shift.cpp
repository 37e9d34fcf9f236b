// A library to preload into a program under test (LD_PRELOAD): its wall clock runs
// KIV_TEST_CLOCK_SHIFT_MS milliseconds off the real one (negative: behind). Monotonic clocks are left
// alone. Only tests use it; the programs themselves know nothing of it.

#include <dlfcn.h>
#include <sys/time.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>

namespace {

std::int64_t shift_ms() {
  static const std::int64_t shift = [] {
    const char* text = std::getenv("KIV_TEST_CLOCK_SHIFT_MS");
    return text ? std::strtoll(text, nullptr, 10) : 0;
  }();
  return shift;
}

using ClockGettime = int (*)(clockid_t, timespec*);

ClockGettime real_clock_gettime() {
  static const auto real = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
  return real;
}

void shift(timespec& t) {
  constexpr std::int64_t kNanos = 1'000'000'000;
  std::int64_t nanos = static_cast<std::int64_t>(t.tv_nsec) + (shift_ms() % 1000) * 1'000'000;
  std::int64_t seconds = static_cast<std::int64_t>(t.tv_sec) + shift_ms() / 1000;
  if (nanos < 0) {
    nanos += kNanos;
    --seconds;
  } else if (nanos >= kNanos) {
    nanos -= kNanos;
    ++seconds;
  }
  t.tv_sec = static_cast<time_t>(seconds);
  t.tv_nsec = static_cast<long>(nanos);
}

bool is_wall_clock(clockid_t id) {
  return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE;
}

}  // namespace

extern "C" int clock_gettime(clockid_t id, timespec* t) {
  const int got = real_clock_gettime()(id, t);
  if (got == 0 && is_wall_clock(id)) shift(*t);
  return got;
}

extern "C" int gettimeofday(timeval* tv, void*) {
  timespec t{};
  const int got = clock_gettime(CLOCK_REALTIME, &t);
  if (got == 0) {
    tv->tv_sec = t.tv_sec;
    tv->tv_usec = t.tv_nsec / 1000;
  }
  return got;
}

extern "C" time_t time(time_t* out) {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  if (out != nullptr) *out = t.tv_sec;
  return t.tv_sec;
}
