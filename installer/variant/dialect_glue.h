// installer2: the older build of the installer, made from the same sources. The
// program fixes its dialect once, before anything else runs; every part that
// behaves differently reads it from there.
#pragma once

#include "system/zutils/dialect.h"

namespace variant {

// Hands the dialect to the library (error text, thread pool) and to the program's
// start-up, which gives it to the engine, Wini, the dialog flow and the front ends.
void fixDialect(ZUtils::Dialect dialect);

}  // namespace variant
