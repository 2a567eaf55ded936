#pragma once
// A counted reference to a Direct3D or DXGI object: AddRef on copy, Release on drop.

#include <cstddef>
#include <utility>

namespace zedx {

template <class T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(std::nullptr_t) {}
  ComRef(const ComRef& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  ComRef(ComRef&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  ComRef& operator=(const ComRef& other) {
    if (other.p_) other.p_->AddRef();
    reset();
    p_ = other.p_;
    return *this;
  }
  ComRef& operator=(ComRef&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = other.p_;
      other.p_ = nullptr;
    }
    return *this;
  }
  ~ComRef() { reset(); }

  // Takes over a reference the caller holds.
  static ComRef adopt(T* p) {
    ComRef r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own.
  static ComRef retain(T* p) {
    if (p) p->AddRef();
    return adopt(p);
  }

  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  // Empties the reference and gives the slot to a creating call.
  T** put() {
    reset();
    return &p_;
  }
  // Hands the reference to the caller.
  T* detach() { return std::exchange(p_, nullptr); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace zedx
