#pragma once

// Ascending text order of shared strings: a null string before every other, texts
// compared as signed bytes with the end of a text counting as 0 (so a text comes
// before its continuations).

#include "foundation/ref_string.h"

namespace zedx {

// Negative, 0 or positive as a sorts before, with or after b.
int compareSortStrings(const ZUtils::RefString& a, const ZUtils::RefString& b);
// Sorts items[first..last] (inclusive) in place; equal texts end in no set order.
void sortStrings(ZUtils::RefString* items, int first, int last);

}  // namespace zedx
