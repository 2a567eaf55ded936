#include "ui/frame_mailbox.h"

#include <cstring>
#include <limits>
#include <utility>

void FrameMailbox::setRepaintRequest(std::function<void()> request) {
  std::lock_guard<std::mutex> lock(mutex);
  repaintRequest = std::move(request);
}

bool FrameMailbox::handOver(const void* pixels, int width, int height, int rowPitch,
                            FramePixelFormat format) {
  if (!pixels || width <= 0 || height <= 0) return false;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  if (rowPitch < 0 || static_cast<std::size_t>(rowPitch) < rowBytes) return false;
  if (static_cast<std::size_t>(height) > std::numeric_limits<std::size_t>::max() / 2 / rowBytes) return false;

  // The copy runs outside the lock, so a paint never waits for it; two presenting
  // threads each copy into a buffer of their own.
  std::vector<std::uint8_t> bytes;
  {
    std::lock_guard<std::mutex> lock(mutex);
    bytes.swap(spare);
  }
  bytes.resize(rowBytes * static_cast<std::size_t>(height));
  const auto* source = static_cast<const std::uint8_t*>(pixels);
  if (static_cast<std::size_t>(rowPitch) == rowBytes) {
    std::memcpy(bytes.data(), source, bytes.size());
  } else {
    for (int y = 0; y < height; ++y) {
      std::memcpy(bytes.data() + rowBytes * static_cast<std::size_t>(y),
                  source + static_cast<std::size_t>(rowPitch) * static_cast<std::size_t>(y), rowBytes);
    }
  }

  std::lock_guard<std::mutex> lock(mutex);
  newest.bytes.swap(bytes);
  newest.width = width;
  newest.height = height;
  newest.format = format;
  newest.serial = ++count;
  hasNew = true;
  // The frame this one replaced, never shown, is the next copy's buffer.
  if (spare.capacity() < bytes.capacity()) spare.swap(bytes);
  if (!repaintPending && repaintRequest) {
    repaintPending = true;
    repaintRequest();
  }
  return true;
}

bool FrameMailbox::takeNewest(FramePixels& shown) {
  std::lock_guard<std::mutex> lock(mutex);
  repaintPending = false;
  if (!hasNew) return false;
  std::swap(shown, newest);
  hasNew = false;
  // What was shown before is reused by the next hand-over.
  if (spare.capacity() < newest.bytes.capacity()) spare.swap(newest.bytes);
  newest.bytes.clear();
  return true;
}

std::uint64_t FrameMailbox::handOverCount() const {
  std::lock_guard<std::mutex> lock(mutex);
  return count;
}
