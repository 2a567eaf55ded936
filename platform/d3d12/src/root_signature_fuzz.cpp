// Root signature blobs come from callers: reading any bytes must fail cleanly or give a
// layout whose arguments fit the argument record and resolve without faults.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "root_signature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  swd::RootLayout layout;
  if (!swd::parseRootSignature(data, size, &layout)) return 0;
  if (layout.argumentSize > swd::kMaxRootArgumentBytes) __builtin_trap();
  std::vector<uint8_t> arguments(swd::kMaxRootArgumentBytes, 0);
  swd::BindingStorage storage;
  swd::resolveBindings(layout, arguments.data(), D3D12_SHADER_VISIBILITY_ALL, &storage);
  return 0;
}
