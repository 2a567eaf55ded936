#pragma once

#include <cstdint>

#include "foundation/vector_math.h"

namespace ZUtils {

// A value of a shading-context descriptor; its seventh operation resets the
// value's bytes in a state's data buffer for a kind of ray.
class ContextValue {
 public:
  virtual ~ContextValue() = default;
  virtual void unnamed2() {}
  virtual void unnamed3() {}
  virtual void unnamed4() {}
  virtual void unnamed5() {}
  virtual void unnamed6() {}
  virtual void resetData(void* data, int kind) = 0;
};

struct ContextElement {
  ContextValue* value;
  int32_t offset;  // into the data buffer
};

struct ContextDescriptor {
  int32_t elementCount;
  const ContextElement* elements;
  const void* defaults[3];  // one data block for each of the kinds 0, 1 and 2
  int32_t dataSize;
};

// The shading-context state of the renderer core's plug-in renderer.
struct ContextState {
  uint32_t flags = 0;  // bits 1 and 2: the current kind, as kind × 2 + 2
  const ContextDescriptor* descriptor = nullptr;
  void* data = nullptr;
  Vector3f vector0, vector1, vector2;
  Vector3f unitVector0, unitVector1;
  int32_t integer = -1;
  Vector3f vector5;
  float distance = 0.0f;
  float weight = 0.0f;
  Vector3f vector6;

  // Prepares the state for a kind of ray; the data buffer is only rewritten when
  // the kind changes.
  static void reset(ContextState* state, int kind);
};

}  // namespace ZUtils
