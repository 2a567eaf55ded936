/*
 * Holds the byte-to-half table and the one instantiation of each sink that the header declares
 * extern; a combination declared there but not instantiated here would fail to link.
 */
#include "renderer/textures/upload_sink.h"

#include <array>

namespace zedx {

Half SinkSample<Half>::fromByte(uint32_t byte) {
  // Built once, on the first call, so a packed pixel costs look-ups instead of float conversions.
  static const std::array<Half, 256> table = [] {
    std::array<Half, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) t[i] = floatToHalf(float(i) * (1.0f / 255.0f));
    return t;
  }();
  return table[byte & 0xFF];
}

template class TexMgrImgBufferBase<uint8_t, 1>;
template class TexMgrImgBufferBase<uint8_t, 2>;
template class TexMgrImgBufferBase<uint8_t, 4>;
template class TexMgrImgBufferBase<Half, 1>;
template class TexMgrImgBufferBase<Half, 2>;
template class TexMgrImgBufferBase<Half, 4>;
template class TexMgrImgBufferBase<float, 1>;
template class TexMgrImgBufferBase<float, 2>;
template class TexMgrImgBufferBase<float, 3>;
template class TexMgrImgBufferBase<float, 4>;

}  // namespace zedx
