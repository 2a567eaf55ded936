/*
 * Checks how a reader drives an image sink. The pixel and row setters all go through accept, which
 * tests allocation and bounds and then marks the pixels in a bitmap. Misuse is recorded through
 * note and not raised, so the read carries on and the caller looks at the fault afterwards.
 */
#include "renderer/images/counting_sink.h"

namespace ZUtils {

void CountingSink::note(const std::string& what) {
  if (fault_.empty()) fault_ = what;
}

void CountingSink::setSize(unsigned width, unsigned height) {
  if (++sizeCalls_ > 1) note("setSize called again");
  if (allocated_) note("setSize after allocate");
  width_ = width;
  height_ = height;
}

bool CountingSink::allocate() {
  if (sizeCalls_ == 0) note("allocate before setSize");
  // A refused size is an ordinary outcome and records no fault.
  if (width_ > maxDimension_ || height_ > maxDimension_) return false;
  allocated_ = true;
  seen_.clear();
  distinct_ = 0;
  return true;
}

void CountingSink::release() {
  allocated_ = false;
  seen_.clear();
  seen_.shrink_to_fit();
}

bool CountingSink::accept(unsigned x, unsigned y, unsigned count) {
  if (!allocated_) {
    note("pixel delivered while not allocated");
    return false;
  }
  // x is tested first so that width_ - x cannot wrap. With width 10, x 8 and count 3 the run is
  // refused because 3 > 2.
  if (y >= height_ || x >= width_ || count > width_ - x) {
    note("pixel (" + std::to_string(x) + "+" + std::to_string(count) + ", " + std::to_string(y) +
         ") outside " + std::to_string(width_) + "x" + std::to_string(height_));
    return false;
  }
  // The bit count is rounded up to whole words: 10 by 7 pixels need 2.
  if (seen_.empty()) seen_.assign((uint64_t(width_) * height_ + 63) / 64, 0);
  deliveries_ += count;
  for (unsigned i = 0; i < count; ++i) {
    uint64_t bit = uint64_t(y) * width_ + x + i;
    uint64_t& word = seen_[bit / 64];
    uint64_t mask = uint64_t(1) << (bit % 64);
    // A repeated pixel raises deliveries_ but not distinct_.
    if (!(word & mask)) ++distinct_;
    word |= mask;
  }
  return true;
}

void CountingSink::setPixel(unsigned x, unsigned y, uint32_t) {
  accept(x, y, 1);
}

void CountingSink::setPixelColor(unsigned x, unsigned y, const float*) {
  accept(x, y, 1);
}

void CountingSink::setPixelRow(unsigned y, const uint32_t*, unsigned count) {
  accept(0, y, count);
}

void CountingSink::setPixelColorRow(unsigned y, const float*, unsigned count) {
  accept(0, y, count);
}

void CountingSink::setPixelHalfRow(unsigned y, const uint16_t*, unsigned count) {
  accept(0, y, count);
}

}  // namespace ZUtils
