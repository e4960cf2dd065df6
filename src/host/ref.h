// Owning and borrowed references to Python objects.
//
// A plain `PyObject*` in this code base is always a borrowed reference: it is
// valid only while something else keeps the object alive. A `Ref` owns exactly
// one strong reference and releases it when it goes out of scope. A `Ref` is
// made only through `Ref::steal` (take over a new reference, such as the result
// of a C API constructor) or `Ref::borrow` (add a reference to a borrowed
// pointer); `release` hands the reference back to the caller, for C API calls
// that steal it. A `Ref` is move-only, and a move costs nothing.
#pragma once

#include <Python.h>

#include <utility>

namespace brevander {

class Ref {
 public:
  Ref() noexcept = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      PyObject* old = ptr_;
      ptr_ = other.ptr_;
      other.ptr_ = nullptr;
      Py_XDECREF(old);
    }
    return *this;
  }
  ~Ref() { Py_XDECREF(ptr_); }

  // Takes over a new reference; a null pointer gives an empty Ref.
  [[nodiscard]] static Ref steal(PyObject* p) noexcept { return Ref(p); }
  // Adds a reference to a borrowed pointer; a null pointer gives an empty Ref.
  [[nodiscard]] static Ref borrow(PyObject* p) noexcept {
    Py_XINCREF(p);
    return Ref(p);
  }

  // The borrowed pointer; the Ref keeps its reference.
  PyObject* get() const noexcept { return ptr_; }
  // Hands the reference to the caller; the Ref becomes empty.
  [[nodiscard]] PyObject* release() noexcept { return std::exchange(ptr_, nullptr); }
  // A second owning reference to the same object.
  [[nodiscard]] Ref dup() const noexcept { return borrow(ptr_); }
  void reset() noexcept { Py_CLEAR(ptr_); }

  explicit operator bool() const noexcept { return ptr_ != nullptr; }

 private:
  explicit Ref(PyObject* p) noexcept : ptr_(p) {}
  PyObject* ptr_ = nullptr;  // owned: the one reference of this Ref
};

}  // namespace brevander
