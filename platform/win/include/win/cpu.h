// The processor identification instruction. The root's "cpuid.txt" can take feature
// bits away, so that a check for missing instruction sets can be seen failing: lines
// "<leaf> <subleaf> <eax|ebx|ecx|edx> <mask>" (hexadecimal) AND the register with the mask.
#pragma once

#include <cstdint>

namespace win {

inline constexpr const char* kCpuidMaskFile = "cpuid.txt";

// regs = {eax, ebx, ecx, edx}, all 0 for a leaf the processor does not have.
void cpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]);

}  // namespace win
