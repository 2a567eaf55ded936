#pragma once
// A set of bits over bytes: bit i is bit (i mod 8) of byte i / 8, least significant first.
#include <cstdint>
#include <vector>

namespace ZUtils {

class BitSet {
 public:
  BitSet() = default;
  explicit BitSet(int bitCount) : bytes_(bitCount / 8 + 1), bitCount_(bitCount) {}

  int bitCount() const { return bitCount_; }
  bool test(int i) const { return i >= 0 && i < bitCount_ && (bytes_[i / 8] >> (i % 8)) & 1; }
  void set(int i, bool on = true) {
    if (i < 0 || i >= bitCount_) return;
    if (on)
      bytes_[i / 8] |= uint8_t(1u << (i % 8));
    else
      bytes_[i / 8] &= uint8_t(~(1u << (i % 8)));
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int bitCount_ = 0;
};

}  // namespace ZUtils
