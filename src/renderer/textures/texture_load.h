#pragma once
// One image file into one texture slot: the header picks the sink (element type and
// channel count), the reader fills it in upload layout, the reduction table drops the
// channels that carry nothing, and the manager creates and fills the texture on every
// device.
#include "foundation/error_code.h"
#include "renderer/textures/texture_manager.h"

namespace zedx {

// Largest width and height, and the text of a file that exceeds them.
inline constexpr const char kTooLargeText[] =
    "One or both image dimensions exceed the maximum allowed ( 16384 )";

// Fills the scratch slot (textures, format, size, info, bits) and answers null, or
// answers the failure's text. listIndex is the command list the copies use.
const char* loadTexture(TextureManager& manager, TextureSlot& slot, const char* path, int listIndex);

// The reader's result for one sink; the sink said the size was too large when
// tooLarge is set.
template <class Sink>
ZUtils::ErrorCode loadAndCopyToGPU(TextureManager& manager, TextureSlot& slot, const char* path,
                                   int listIndex, bool* tooLarge);

}  // namespace zedx
