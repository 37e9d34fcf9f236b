#pragma once
// KIV_ASSERT(cond): an invariant of the program's own, checked where KIV_ASSERTS_ON is defined (the
// test, sanitizer and fuzz builds: the CMake option KIV_ASSERTS) and compiled out elsewhere, where the
// condition is not evaluated. A broken one prints the file, the line and the condition to standard
// error and aborts. Never for outside input: that gets an error value.

namespace kiv::invariant {

[[noreturn]] void failed(const char* condition, const char* file, int line);

}  // namespace kiv::invariant

#if defined(KIV_ASSERTS_ON)
#define KIV_ASSERT(cond) ((cond) ? static_cast<void>(0) : ::kiv::invariant::failed(#cond, __FILE__, __LINE__))
#else
#define KIV_ASSERT(cond) static_cast<void>(sizeof(static_cast<bool>(cond)))
#endif
