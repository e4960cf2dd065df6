// The end of the running thread's C stack: where a native recursion stops
// and hands its value over, so that a thread with a small stack does not
// overflow.
//
// The walks descend one C frame (or a few) per level of nesting, up to their
// depth limit of 1000: a few hundred kilobytes to two megabytes for the
// deepest documents, more than a thread made with threading.stack_size(512 *
// 1024) has. Each walk takes the stack's floor when it starts and, where it
// checks its depth, also checks whether its frame lies within kReserve bytes
// of the end; there it answers as beyond the depth limit (the diff declines,
// the copy hands the value to copy.deepcopy, the match to Python). The
// reserve covers the recursions that start below such a check (the JSON
// checks, hashes and equalities of whole values, up to 1000 levels deep of
// small frames) and what the calls into Python that follow need.
#pragma once

#include <cstdint>

namespace brevander {

class StackFloor {
 public:
  // The bytes kept free below the deepest check (under AddressSanitizer,
  // whose frames are several times larger, more).
#if defined(__SANITIZE_ADDRESS__)
  static constexpr std::uintptr_t kReserve = 2048 * 1024;
#else
  static constexpr std::uintptr_t kReserve = 512 * 1024;
#endif

  // The floor of the calling thread (learnt once per thread); none where
  // the platform does not tell the stack's extent.
  StackFloor() noexcept : floor_(thread_floor()) {}

  // Whether the caller's frame lies within kReserve bytes of the end.
  bool reached() const noexcept {
#if defined(__GNUC__)
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < floor_;
#else
    return false;
#endif
  }

 private:
  static std::uintptr_t thread_floor() noexcept;

  std::uintptr_t floor_;
};

}  // namespace brevander
