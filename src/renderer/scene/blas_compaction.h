#pragma once
// Compaction of the meshes' bottom-level structures, device by device, within the
// device's free memory less a reserve, with the savings report of device 0.

#include "renderer/scene/blas_wrapper.h"

#include <swd/d3d12.h>

#include <cstdint>

#include "foundation/table.h"
#include "renderer/gpu/com_ref.h"
#include "renderer/gpu/device.h"

namespace zedx {

// Kept free of compacted copies whose sources are still held.
inline constexpr uint64_t kCompactionReserve = 104857600;

// Compacts every mesh's current structure where that saves memory. False when the
// compacted sizes could not be read or a compacted buffer could not be had; lack of
// budget only leaves meshes as they are, with a warning.
bool compactBLASBuffers(const ZE::Table<Device*>& devices, const ZE::Table<BLASWrapper*>& meshes);

// The compacted size of each mesh's current structure on device d, one uint64 per mesh
// in a read-back buffer; empty when a buffer could not be made. Executes and waits.
ComRef<ID3D12Resource> readCompactedSizes(const ZE::Table<Device*>& devices, int d,
                                          const ZE::Table<BLASWrapper*>& meshes);

}  // namespace zedx
