/*
 * Keeps the manager's reference count in step with the handles: a slot is stored only after
 * addReference accepts it, and given up through one release.
 */
#include "renderer/textures/texture_handle.h"

#include "renderer/textures/texture_manager.h"

namespace zedx {

TextureHandle::TextureHandle(TextureManager* manager, int slot) {
  // A number that is not a slot of the manager gives the empty handle.
  if (manager && slot >= 0 && manager->addReference(slot)) manager_ = manager, slot_ = slot;
}

TextureHandle& TextureHandle::operator=(TextureHandle&& other) noexcept {
  if (this != &other) {
    reset();
    manager_ = std::exchange(other.manager_, nullptr);
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

void TextureHandle::assign(const TextureHandle& other) {
  if (this == &other) return;
  // Taking the new reference first keeps a shared slot alive; the swapped-out old one is released
  // when the temporary ends.
  TextureHandle taken(other.manager_, other.slot_);
  std::swap(manager_, taken.manager_);
  std::swap(slot_, taken.slot_);
}

void TextureHandle::reset() {
  // The handle is emptied before release runs, so a second reset does nothing.
  TextureManager* manager = std::exchange(manager_, nullptr);
  int slot = std::exchange(slot_, -1);
  if (manager && slot >= 0) manager->release(slot);
}

}  // namespace zedx
