// The newest presented frame, handed from the presenting thread to the GUI thread. A
// hand-over copies the pixels (the presenter's buffer is reused at once) and asks for a
// repaint unless one is already on its way; the GUI thread takes the newest frame when
// it paints. Plain C++ with one lock, so every piece of sharing is visible to a thread
// checker.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// Byte order of a pixel: R, G, B, A or B, G, R, A (the alpha byte is not shown).
enum class FramePixelFormat { Rgba8, Bgra8 };

struct FramePixels {
  // width * height pixels, 4 bytes each, rows packed top down.
  std::vector<std::uint8_t> bytes;
  int width = 0;
  int height = 0;
  FramePixelFormat format = FramePixelFormat::Rgba8;
  // Counts hand-overs from 1; 0 for no frame.
  std::uint64_t serial = 0;
};

class FrameMailbox {
 public:
  // Posts a repaint to the GUI thread; called with the mailbox's lock held, from the
  // presenting thread. Null stops the requests (the viewport clears it as it goes).
  void setRepaintRequest(std::function<void()> request);

  // Copies a frame of rows rowPitch bytes apart. False (and nothing kept) for an empty
  // size, a pitch shorter than a row or no pixels.
  bool handOver(const void* pixels, int width, int height, int rowPitch, FramePixelFormat format);

  // Swaps the newest frame into `shown` when one arrived since the last take (the old
  // contents of `shown` go back to be reused); false when there is nothing new.
  bool takeNewest(FramePixels& shown);

  std::uint64_t handOverCount() const;

 private:
  mutable std::mutex mutex;
  FramePixels newest;
  // A buffer to copy the next frame into, so that a hand-over rarely allocates.
  std::vector<std::uint8_t> spare;
  bool hasNew = false;
  bool repaintPending = false;
  std::uint64_t count = 0;
  std::function<void()> repaintRequest;
};
