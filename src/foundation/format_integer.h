#pragma once

#include <cstddef>
#include <cstdint>

namespace ZUtils {

// Writes value in base 2 to 16 (digits "0123456789ABCDEF") into buffer, at most
// size - 1 characters plus the terminator, and returns buffer. Base 10 shows a
// minus sign for negative values when there is room; other bases write the
// magnitude only. A base outside 2 to 16 writes just the terminator.
char* formatInteger(int64_t value, char* buffer, int base, std::size_t size);

}  // namespace ZUtils
