// Objects made one after another that keep their address until the arena
// goes: the first few in the arena itself, the rest in chunks of doubling
// size, so that a small diff allocates nothing for them.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace brevander {

template <typename T, std::size_t kInline>
class StableArena {
  static_assert(kInline > 0, "the first chunk holds one object at least");

 public:
  StableArena() = default;
  StableArena(const StableArena&) = delete;
  StableArena& operator=(const StableArena&) = delete;
  ~StableArena() { clear(); }

  // A new object, made from `args`; when making it throws, no object is added.
  template <typename... Args>
  T& emplace_back(Args&&... args) {
    void* at;
    if (size_ < kInline) {
      at = inline_ + size_ * sizeof(T);
    } else {
      if (chunks_.empty() || used_ == chunk_size(chunks_.size() - 1)) grow();
      at = chunks_.back() + used_;
    }
    T* made = ::new (at) T(std::forward<Args>(args)...);
    if (size_ >= kInline) ++used_;
    ++size_;
    last_ = made;
    return *made;
  }

  T& back() noexcept { return *last_; }
  std::size_t size() const noexcept { return size_; }

  // Calls `f` on every object, in the order they were made.
  template <typename F>
  void for_each(F&& f) {
    const std::size_t inline_count = size_ < kInline ? size_ : kInline;
    for (std::size_t i = 0; i < inline_count; ++i) f(*std::launder(inline_item(i)));
    for (std::size_t c = 0; c < chunks_.size(); ++c) {
      const std::size_t count = c + 1 == chunks_.size() ? used_ : chunk_size(c);
      for (std::size_t i = 0; i < count; ++i) f(chunks_[c][i]);
    }
  }

 private:
  static std::size_t chunk_size(std::size_t c) noexcept { return kInline << (c + 1); }
  T* inline_item(std::size_t i) noexcept { return reinterpret_cast<T*>(inline_ + i * sizeof(T)); }

  void grow() {
    chunks_.reserve(chunks_.size() + 1);  // so that the push below cannot throw
    chunks_.push_back(std::allocator<T>().allocate(chunk_size(chunks_.size())));
    used_ = 0;
  }

  void clear() noexcept {
    for_each([](T& item) { item.~T(); });
    for (std::size_t c = 0; c < chunks_.size(); ++c) {
      std::allocator<T>().deallocate(chunks_[c], chunk_size(c));
    }
    chunks_.clear();
    size_ = used_ = 0;
    last_ = nullptr;
  }

  alignas(T) unsigned char inline_[kInline * sizeof(T)];
  std::vector<T*> chunks_;  // raw storage for chunk_size(c) objects each
  std::size_t used_ = 0;    // the objects made in the last chunk
  std::size_t size_ = 0;
  T* last_ = nullptr;
};

}  // namespace brevander
