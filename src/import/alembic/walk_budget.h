#pragma once

// What one opening of an archive may spend on its object walks (the object index and the
// voxel walk): instances let a few kilobytes of file name millions of object paths, so
// objects visited and the bytes they keep are bounded by the size of the files, with a
// floor for small archives. Once spent, the walks stop and keep what they made.

#include <cstdint>
#include <string>

namespace ZUtils {

class WalkBudget {
 public:
  // Objects and estimated bytes allowed on top of what the files' size allows.
  static constexpr uint64_t kBaseObjects = 50000;
  static constexpr uint64_t kBaseBytes = uint64_t{64} << 20;
  // A stored object takes at least this many bytes of file; each file byte may keep this
  // many bytes of objects and voxels.
  static constexpr uint64_t kFileBytesPerObject = 32;
  static constexpr uint64_t kHeldBytesPerFileByte = 32;

  // `walk` names the walk in the message ("object walk", "object index").
  explicit WalkBudget(const char* walk = "object walk", uint64_t fileBytes = 0);

  // Charges one object visited that keeps `heldBytes`; false (and the walk should stop)
  // once either budget is spent. The first refusal records the object's path.
  bool take(const std::string& path, uint64_t heldBytes);
  // Charges bytes kept without a new object visit.
  bool hold(const std::string& path, uint64_t heldBytes);
  bool spent() const { return stopped_; }
  // "the object walk stopped at \"/a/b\": more than N objects for M bytes of file"; empty
  // while not spent.
  std::string message() const;

  uint64_t objectLimit() const { return objectLimit_; }
  uint64_t byteLimit() const { return byteLimit_; }

 private:
  bool refuse(const std::string& path, bool objects);

  const char* walk_;
  uint64_t fileBytes_;
  uint64_t objectLimit_;
  uint64_t byteLimit_;
  uint64_t objects_ = 0;
  uint64_t bytes_ = 0;
  bool stopped_ = false;
  bool byObjects_ = false;
  std::string stoppedAt_;
};

}  // namespace ZUtils
