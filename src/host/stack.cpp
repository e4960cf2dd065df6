// The floor of the running thread's C stack, learnt once per thread.
#include "host/stack.h"

#include <cstddef>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace brevander {

std::uintptr_t StackFloor::thread_floor() noexcept {
#if defined(__linux__) && defined(__GNUC__)
  // 0 (no floor) until learnt, and where the extent cannot be read.
  thread_local std::uintptr_t floor = 0;
  thread_local bool learnt = false;
  if (learnt) return floor;
  learnt = true;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return floor;
  void* low = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attr, &low, &size) == 0 && low != nullptr) {
    // A stack smaller than the reserve gets a floor above its top: every
    // check hands over.
    floor = reinterpret_cast<std::uintptr_t>(low) + kReserve;
  }
  pthread_attr_destroy(&attr);
  return floor;
#else
  return 0;
#endif
}

}  // namespace brevander
