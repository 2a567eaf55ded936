/*
 * Reads a CPUID leaf from the processor and then clears the register bits that a mask file under
 * the root hides. On other processors, or for an unsupported leaf, the registers stay zero.
 */
#include "win/cpu.h"
#include "state_file.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "win/root.h"

namespace win {

void cpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
  regs[0] = regs[1] = regs[2] = regs[3] = 0;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_count(leaf, subleaf, &a, &b, &c, &d)) {
    regs[0] = a;
    regs[1] = b;
    regs[2] = c;
    regs[3] = d;
  }
#endif
  std::string text;
  readStateFile(rootFile(kCpuidMaskFile), text);
  for (const std::string& line : splitLines(text)) {
    std::istringstream fields(line);
    std::string l, s, reg, mask;
    // A line holds leaf, subleaf, register and mask, the numbers in hex; lines with fewer fields
    // are skipped.
    if (!(fields >> l >> s >> reg >> mask)) continue;
    if (std::strtoul(l.c_str(), nullptr, 16) != leaf || std::strtoul(s.c_str(), nullptr, 16) != subleaf)
      continue;
    static const char* const names[4] = {"eax", "ebx", "ecx", "edx"};
    // Masks are ANDed, so they can only hide bits and several lines add up: "1 0 ecx ffffffef"
    // clears bit 4.
    for (int i = 0; i < 4; ++i)
      if (reg == names[i]) regs[i] &= static_cast<uint32_t>(std::strtoul(mask.c_str(), nullptr, 16));
  }
}

}  // namespace win
