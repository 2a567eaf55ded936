/*
 * Brings a shading-context state to its start values for one kind of ray, refilling the data
 * buffer only on a change of kind but setting the vectors and numbers on every call.
 */
#include "foundation/context_state.h"

#include <cstring>

namespace ZUtils {

void ContextState::reset(ContextState* state, int kind) {
  // Kinds 0, 1 and 2 give 2, 4 and 6, so a fresh state, with flags 0, matches none of them and
  // takes the data path on its first call.
  const uint32_t wanted = uint32_t(kind * 2 + 2);
  const ContextDescriptor* descriptor = state->descriptor;
  if ((state->flags & 6u) != wanted) {
    if (descriptor && state->data) {
      if (kind >= 0 && kind <= 2) {
        if (descriptor->defaults[kind])
          std::memcpy(state->data, descriptor->defaults[kind], size_t(descriptor->dataSize));
      } else {
        for (int i = descriptor->elementCount; i-- > 0;) {
          const ContextElement& element = descriptor->elements[i];
          if (element.value) element.value->resetData(static_cast<char*>(state->data) + element.offset, kind);
        }
      }
    }
  }
  state->flags = wanted;
  const bool ray = kind != 0;
  state->vector0 = state->vector1 = state->vector2 = Vector3f{};
  const float one = ray ? 1.0f : 0.0f;
  state->unitVector0 = state->unitVector1 = Vector3f{one, one, one};
  state->integer = -1;
  state->vector5 = Vector3f{};
  state->distance = ray ? -1e18f : 0.0f;
  state->weight = ray ? 1.0f : 0.0f;
  state->vector6 = Vector3f{};
}

}  // namespace ZUtils
