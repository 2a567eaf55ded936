#pragma once

// A connection of a manager whose socket was never connected, so that everything
// sent to it fails at once, for harnesses that feed the manager frames by hand.

#include <cstdint>

class ZENetMan;

namespace farmlink {

// Registered and opened as a host; the key, or 0.
uint64_t addRefusingConnection(ZENetMan& manager);

}  // namespace farmlink
