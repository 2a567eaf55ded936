#pragma once
// The counted reference to a texture slot that every user of a texture holds. A handle
// with no manager or slot -1 refers to nothing and does nothing.
#include <utility>

namespace zedx {

class TextureManager;

class TextureHandle {
 public:
  TextureHandle() = default;
  // Adds a reference to the slot; a number that is not a slot gives the empty handle.
  TextureHandle(TextureManager* manager, int slot);
  TextureHandle(const TextureHandle& other) : TextureHandle(other.manager_, other.slot_) {}
  TextureHandle(TextureHandle&& other) noexcept
      : manager_(std::exchange(other.manager_, nullptr)), slot_(std::exchange(other.slot_, -1)) {}
  TextureHandle& operator=(const TextureHandle& other) {
    assign(other);
    return *this;
  }
  TextureHandle& operator=(TextureHandle&& other) noexcept;
  ~TextureHandle() { reset(); }

  // Takes the other handle's slot (one more reference), then releases its own.
  void assign(const TextureHandle& other);
  // Releases the slot; the handle then refers to nothing.
  void reset();

  TextureManager* manager() const { return manager_; }
  int slot() const { return slot_; }
  bool valid() const { return manager_ && slot_ >= 0; }

 private:
  TextureManager* manager_ = nullptr;
  int slot_ = -1;
};

}  // namespace zedx
