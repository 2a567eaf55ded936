// The common base of local and named events (private to the layer).
#pragma once

#include <string>

#include "win/sync_object.h"

namespace win {

class EventObject : public WaitableObject {
 public:
  virtual void set() = 0;
  virtual void reset() = 0;
};

// A named event of the current root, created or opened; null with the last error set.
EventObject* createNamedEvent(const std::string& name, bool manualReset, bool initialState, bool openOnly);

}  // namespace win
