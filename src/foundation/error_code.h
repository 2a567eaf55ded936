#pragma once

// The error chains of the renderer core (zeth/error_code.h), with their text as
// a shared string, and the system's text for an error number.

#include "foundation/ref_string.h"
#include "zeth/error_code.h"

namespace ZUtils {

// "(%lu) " and the system's message for the error number with its line break;
// null for 0.
RefString systemErrorText(unsigned long errorNumber);

}  // namespace ZUtils
