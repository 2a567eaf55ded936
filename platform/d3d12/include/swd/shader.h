// The C++ shader API: entry-point contexts with the system values, resources by register
// and space through the root signature, typed views with loads, stores and samples.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "swd/bytecode.h"
#include "swd/descriptor.h"
#include "swd/hlsl.h"

namespace swd {

// Texel conversion of the supported formats (float, unorm/snorm, sRGB, half, integer).
float4 loadTexel(DXGI_FORMAT format, const void* texel);
uint4 loadTexelUint(DXGI_FORMAT format, const void* texel);
void storeTexel(DXGI_FORMAT format, void* texel, const float4& value);
void storeTexelUint(DXGI_FORMAT format, void* texel, const uint4& value);
uint32_t formatSize(DXGI_FORMAT format);

// Samples a texture view (`level` in mips of the view) with a sampler description.
float4 sampleTexture(const Descriptor& texture, const D3D12_SAMPLER_DESC& sampler, float u, float v, float w,
                     float level, uint32_t slice);
// The same, decoding texels of one format inline (R8G8B8A8_UNORM, R16G16B16A16_FLOAT,
// R32G32B32A32_FLOAT, R32_FLOAT, R8_UNORM); sampleTexture for the others. Both give the
// same values to the bit.
// The result goes to `out`: a float4 returned by value crosses the call in two halves.
using SampleFunction = void (*)(const Descriptor&, const D3D12_SAMPLER_DESC&, float, float, float, float,
                                uint32_t, float4* out);
SampleFunction sampleFunctionFor(DXGI_FORMAT format);

enum class RegisterClass : uint32_t { Cbv, Srv, Uav, Sampler };

// Where the descriptor of one register is found once a root signature is known: a table
// of the argument record, a root constant or descriptor, or a static sampler.
enum class BindingSource : uint8_t { Table, Root, StaticSampler };

struct BindingSlot {
  static constexpr uint64_t kFree = ~uint64_t(0);
  uint64_t key = kFree;  // bindingKey(class, register, space)
  BindingSource source{};
  uint32_t at = 0;         // table: its argument offset; root: synthesized index; sampler: its index
  uint32_t offset = 0;     // table: descriptors from the table start
  uint32_t rangeLeft = 0;  // registers of the range from this one on (UINT32_MAX: unbounded)
};

// A range too wide to list register by register (an unbounded one, say).
struct BindingSpan {
  RegisterClass cls;
  uint32_t space, baseRegister, count;  // count UINT32_MAX: unbounded
  uint32_t argumentOffset, offset;
};

// The registers of a root signature for one shader stage, in an open-addressed table so
// that a lookup costs the same however many ranges the signature has.
struct BindingIndex {
  const BindingSlot* slots = nullptr;
  uint32_t mask = 0;  // table size - 1
  const BindingSpan* spans = nullptr;
  uint32_t spanCount = 0;
  const Descriptor* staticSamplers = nullptr;
};

constexpr uint64_t bindingKey(RegisterClass c, uint32_t reg, uint32_t space) {
  return uint64_t(space) << 34 | uint64_t(reg) << 2 | uint64_t(c);
}
constexpr uint32_t bindingHash(uint64_t key) {
  return uint32_t((key * 0x9E3779B97F4A7C15ull) >> 32);
}

// Descriptors from `first` on, `count` of them (registers in HLSL's unbounded arrays).
struct DescriptorRun {
  const Descriptor* first = nullptr;
  uint32_t count = 0;
};

// A root signature resolved against its arguments: once per dispatch or draw (global),
// or per shader record (local).
struct Bindings {
  const BindingIndex* index = nullptr;
  const uint8_t* arguments = nullptr;
  const Descriptor* synthesized = nullptr;  // root constants and root descriptors

  const Descriptor* find(RegisterClass c, uint32_t reg, uint32_t space) const {
    DescriptorRun r = run(c, reg, space);
    return r.count ? r.first : nullptr;
  }
  // The descriptors of `reg` and the registers after it in its range, bounded by the
  // range and by the descriptor heap the table lies in.
  DescriptorRun run(RegisterClass c, uint32_t reg, uint32_t space) const {
    if (!index) return {};
    uint64_t key = bindingKey(c, reg, space);
    for (uint32_t h = bindingHash(key) & index->mask;; h = (h + 1) & index->mask) {
      const BindingSlot& s = index->slots[h];
      if (s.key == key) return resolve(s);
      if (s.key == BindingSlot::kFree) break;
    }
    for (uint32_t i = 0; i < index->spanCount; ++i) {
      const BindingSpan& sp = index->spans[i];
      if (sp.cls == c && sp.space == space && reg - sp.baseRegister < sp.count)
        return inTable(sp.argumentOffset, sp.offset + (reg - sp.baseRegister),
                       sp.count == UINT32_MAX ? UINT32_MAX : sp.count - (reg - sp.baseRegister));
    }
    return {};
  }

 private:
  DescriptorRun resolve(const BindingSlot& s) const {
    switch (s.source) {
      case BindingSource::Table:
        return inTable(s.at, s.offset, s.rangeLeft);
      case BindingSource::Root:
        return synthesized ? DescriptorRun{synthesized + s.at, 1} : DescriptorRun{};
      default:
        return {index->staticSamplers + s.at, 1};
    }
  }
  DescriptorRun inTable(uint32_t argumentOffset, uint32_t offset, uint32_t left) const {
    uint64_t base;
    std::memcpy(&base, arguments + argumentOffset, 8);
    if (!base) return {};
    auto* first = reinterpret_cast<const Descriptor*>(base);
    if (offset >= first->heapRemaining) return {};  // past the end of the table's heap
    return {first + offset, std::min(left, first->heapRemaining - offset)};
  }
};

const Descriptor& nullDescriptor();

namespace detail {
// Elements of `elementSize` bytes a buffer view holds. A view made with another stride
// is read within its bytes (and logged once in the debug mode); root views carry no size.
uint32_t structuredCountSlow(const Descriptor& d, size_t elementSize);
inline uint32_t structuredCount(const Descriptor* d, size_t elementSize) {
  if (!d) return 0;
  if (d->stride == elementSize || d->stride == 0) return uint32_t(d->count);
  return structuredCountSlow(*d, elementSize);
}

// Where element references past the end of a writable buffer land: one per thread,
// zeroed for each use, so that a stray write or atomic reaches no other memory.
template <class T>
T& scratchElement() {
  thread_local T element{};
  element = T{};
  return element;
}

template <class T>
concept AtomicWord = std::is_same_v<T, uint32_t> || std::is_same_v<T, int32_t>;
}  // namespace detail

template <class T>
struct StructuredBuffer {
  const T* data = nullptr;
  uint32_t count = 0;
  StructuredBuffer() = default;
  explicit StructuredBuffer(const Descriptor* d)
      : data(d ? reinterpret_cast<const T*>(d->data) : nullptr),
        count(detail::structuredCount(d, sizeof(T))) {}
  // Out-of-range reads give zero, as on the GPU.
  T operator[](uint32_t i) const { return i < count ? data[i] : T{}; }
  void GetDimensions(uint32_t& n, uint32_t& stride) const {
    n = count;
    stride = sizeof(T);
  }
};

template <class T>
struct RWStructuredBuffer {
  T* data = nullptr;
  uint32_t count = 0;
  uint32_t* counter = nullptr;
  RWStructuredBuffer() = default;
  explicit RWStructuredBuffer(const Descriptor* d)
      : data(d ? reinterpret_cast<T*>(d->data) : nullptr),
        count(detail::structuredCount(d, sizeof(T))),
        counter(d ? d->counter : nullptr) {}
  // Past the end: a zeroed scratch element, so reads give zero and writes are lost.
  T& operator[](uint32_t i) const { return i < count ? data[i] : detail::scratchElement<T>(); }
  T load(uint32_t i) const { return i < count ? data[i] : T{}; }
  // Out-of-range writes are dropped, as on the GPU.
  void store(uint32_t i, const T& v) const {
    if (i < count) data[i] = v;
  }
  uint32_t IncrementCounter() const { return counter ? std::atomic_ref<uint32_t>(*counter).fetch_add(1) : 0; }
  uint32_t DecrementCounter() const {
    return counter ? std::atomic_ref<uint32_t>(*counter).fetch_sub(1) - 1 : 0;
  }
  void GetDimensions(uint32_t& n, uint32_t& stride) const {
    n = count;
    stride = sizeof(T);
  }
};

// Atomics on a 32-bit word of a writable buffer or texture (`buffer[i]`, `texture[c]`);
// each answers the word's value before the operation.
template <detail::AtomicWord T>
T InterlockedAdd(T& dest, std::type_identity_t<T> value) {
  return std::atomic_ref<T>(dest).fetch_add(value);
}
template <detail::AtomicWord T>
T InterlockedAnd(T& dest, std::type_identity_t<T> value) {
  return std::atomic_ref<T>(dest).fetch_and(value);
}
template <detail::AtomicWord T>
T InterlockedOr(T& dest, std::type_identity_t<T> value) {
  return std::atomic_ref<T>(dest).fetch_or(value);
}
template <detail::AtomicWord T>
T InterlockedXor(T& dest, std::type_identity_t<T> value) {
  return std::atomic_ref<T>(dest).fetch_xor(value);
}
template <detail::AtomicWord T>
T InterlockedMin(T& dest, std::type_identity_t<T> value) {
  std::atomic_ref<T> a(dest);
  T old = a.load();
  while (value < old && !a.compare_exchange_weak(old, value)) {
  }
  return old;
}
template <detail::AtomicWord T>
T InterlockedMax(T& dest, std::type_identity_t<T> value) {
  std::atomic_ref<T> a(dest);
  T old = a.load();
  while (value > old && !a.compare_exchange_weak(old, value)) {
  }
  return old;
}
template <detail::AtomicWord T>
T InterlockedExchange(T& dest, std::type_identity_t<T> value) {
  return std::atomic_ref<T>(dest).exchange(value);
}
template <detail::AtomicWord T>
T InterlockedCompareExchange(T& dest, std::type_identity_t<T> compare, std::type_identity_t<T> value) {
  std::atomic_ref<T>(dest).compare_exchange_strong(compare, value);
  return compare;
}
// HLSL's forms with the previous value as an out parameter.
#define SWD_INTERLOCKED_OUT(name)                                                        \
  template <detail::AtomicWord T>                                                        \
  void name(T& dest, std::type_identity_t<T> value, std::type_identity_t<T>& original) { \
    original = name(dest, value);                                                        \
  }
SWD_INTERLOCKED_OUT(InterlockedAdd)
SWD_INTERLOCKED_OUT(InterlockedAnd)
SWD_INTERLOCKED_OUT(InterlockedOr)
SWD_INTERLOCKED_OUT(InterlockedXor)
SWD_INTERLOCKED_OUT(InterlockedMin)
SWD_INTERLOCKED_OUT(InterlockedMax)
SWD_INTERLOCKED_OUT(InterlockedExchange)
#undef SWD_INTERLOCKED_OUT
template <detail::AtomicWord T>
void InterlockedCompareExchange(T& dest, std::type_identity_t<T> compare, std::type_identity_t<T> value,
                                std::type_identity_t<T>& original) {
  original = InterlockedCompareExchange(dest, compare, value);
}

struct ByteAddressBuffer {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  ByteAddressBuffer() = default;
  explicit ByteAddressBuffer(const Descriptor* d)
      : data(d ? d->data : nullptr), size(d ? (d->stride ? d->count * d->stride : d->count) : 0) {}
  template <class T = uint32_t>
  T Load(uint64_t address) const {
    T v{};
    if (address + sizeof(T) <= size && address + sizeof(T) > address)
      std::memcpy(&v, data + address, sizeof(T));
    return v;
  }
  uint2 Load2(uint64_t a) const { return Load<uint2>(a); }
  uint3 Load3(uint64_t a) const { return Load<uint3>(a); }
  uint4 Load4(uint64_t a) const { return Load<uint4>(a); }
  void GetDimensions(uint32_t& bytes) const { bytes = uint32_t(std::min<uint64_t>(size, 0xFFFFFFFFu)); }
};

struct RWByteAddressBuffer {
  uint8_t* data = nullptr;
  uint64_t size = 0;
  RWByteAddressBuffer() = default;
  explicit RWByteAddressBuffer(const Descriptor* d)
      : data(d ? d->data : nullptr), size(d ? (d->stride ? d->count * d->stride : d->count) : 0) {}
  template <class T = uint32_t>
  T Load(uint64_t address) const {
    T v{};
    if (address + sizeof(T) <= size && address + sizeof(T) > address)
      std::memcpy(&v, data + address, sizeof(T));
    return v;
  }
  uint2 Load2(uint64_t a) const { return Load<uint2>(a); }
  uint3 Load3(uint64_t a) const { return Load<uint3>(a); }
  uint4 Load4(uint64_t a) const { return Load<uint4>(a); }
  template <class T>
  void Store(uint64_t address, const T& v) const {
    if (address + sizeof(T) <= size && address + sizeof(T) > address)
      std::memcpy(data + address, &v, sizeof(T));
  }
  void Store2(uint64_t a, const uint2& v) const { Store(a, v); }
  void Store3(uint64_t a, const uint3& v) const { Store(a, v); }
  void Store4(uint64_t a, const uint4& v) const { Store(a, v); }
  void GetDimensions(uint32_t& bytes) const { bytes = uint32_t(std::min<uint64_t>(size, 0xFFFFFFFFu)); }

  // Atomics on the 32-bit word at `address` (its low two bits ignored, as raw addresses
  // are word addresses); outside the view they change nothing and answer 0.
#define SWD_RAW_ATOMIC(name)                                              \
  uint32_t name(uint64_t address, uint32_t value) const {                 \
    uint32_t* w = word(address);                                          \
    return w ? swd::name(*w, value) : 0;                                  \
  }                                                                       \
  void name(uint64_t address, uint32_t value, uint32_t& original) const { \
    original = name(address, value);                                      \
  }
  SWD_RAW_ATOMIC(InterlockedAdd)
  SWD_RAW_ATOMIC(InterlockedAnd)
  SWD_RAW_ATOMIC(InterlockedOr)
  SWD_RAW_ATOMIC(InterlockedXor)
  SWD_RAW_ATOMIC(InterlockedMin)
  SWD_RAW_ATOMIC(InterlockedMax)
  SWD_RAW_ATOMIC(InterlockedExchange)
#undef SWD_RAW_ATOMIC
  uint32_t InterlockedCompareExchange(uint64_t address, uint32_t compare, uint32_t value) const {
    uint32_t* w = word(address);
    return w ? swd::InterlockedCompareExchange(*w, compare, value) : 0;
  }
  void InterlockedCompareExchange(uint64_t address, uint32_t compare, uint32_t value,
                                  uint32_t& original) const {
    original = InterlockedCompareExchange(address, compare, value);
  }

 private:
  uint32_t* word(uint64_t address) const {
    address &= ~uint64_t(3);
    // Not `address + 4 <= size`: a negative offset wraps past it to just before the view.
    return size >= 4 && address <= size - 4 ? reinterpret_cast<uint32_t*>(data + address) : nullptr;
  }
};

template <class T>
struct ConstantBuffer {
  const T* data = nullptr;
  ConstantBuffer() = default;
  explicit ConstantBuffer(const Descriptor* d) : data(d ? reinterpret_cast<const T*>(d->data) : nullptr) {}
  const T* operator->() const { return data; }
  const T& operator*() const { return *data; }
};

struct SamplerState {
  const D3D12_SAMPLER_DESC* desc = nullptr;
  SamplerState() = default;
  explicit SamplerState(const Descriptor* d) : desc(d ? &d->sampler : nullptr) {}
};

namespace detail {
template <class T>
struct TexelTraits;
template <>
struct TexelTraits<float> {
  static float from(const float4& v) { return v.x; }
  static float4 to(float v) { return {v, 0, 0, 0}; }
};
template <>
struct TexelTraits<float2> {
  static float2 from(const float4& v) { return {v.x, v.y}; }
  static float4 to(const float2& v) { return {v.x, v.y, 0, 0}; }
};
template <>
struct TexelTraits<float3> {
  static float3 from(const float4& v) { return {v.x, v.y, v.z}; }
  static float4 to(const float3& v) { return {v, 0}; }
};
template <>
struct TexelTraits<float4> {
  static float4 from(const float4& v) { return v; }
  static float4 to(const float4& v) { return v; }
};
// Integer texels travel as raw bits: int elements read the sign-extended channels.
template <class T>
struct IntegerTexel : std::false_type {};
template <>
struct IntegerTexel<uint32_t> : std::true_type {};
template <>
struct IntegerTexel<int32_t> : std::true_type {};
template <class U, int N>
requires(std::is_same_v<U, uint32_t> || std::is_same_v<U, int32_t>) struct IntegerTexel<vec<U, N>>
    : std::true_type {
};

template <class T>
T fromBits(const uint4& v) {
  if constexpr (std::is_arithmetic_v<T>) {
    return T(v.x);
  } else {
    T r;
    for (int i = 0; i < int(sizeof(T) / 4); ++i) r[i] = decltype(r.x)(v[i]);
    return r;
  }
}
template <class T>
uint4 toBits(const T& v) {
  if constexpr (std::is_arithmetic_v<T>) {
    return {uint32_t(v), 0, 0, 0};
  } else {
    uint4 r{0, 0, 0, 0};
    for (int i = 0; i < int(sizeof(T) / 4); ++i) r[i] = uint32_t(v[i]);
    return r;
  }
}

// The formats the passes use most, decoded and encoded inline; each gives exactly what
// loadTexel and storeTexel give.
[[gnu::always_inline]] inline bool loadFast(DXGI_FORMAT f, const uint8_t* p, float4& v) {
  switch (f) {
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
      std::memcpy(&v, p, 16);
      return true;
    case DXGI_FORMAT_R32G32_FLOAT:
      std::memcpy(&v.x, p, 4);
      std::memcpy(&v.y, p + 4, 4);
      v.z = 0, v.w = 1;
      return true;
    case DXGI_FORMAT_R32_FLOAT:
      std::memcpy(&v.x, p, 4);
      v.y = v.z = 0, v.w = 1;
      return true;
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
    case DXGI_FORMAT_R16G16_FLOAT:
    case DXGI_FORMAT_R16_FLOAT: {
      const int n = f == DXGI_FORMAT_R16G16B16A16_FLOAT ? 4 : f == DXGI_FORMAT_R16G16_FLOAT ? 2 : 1;
      uint16_t h[4];
      std::memcpy(h, p, size_t(n) * 2);
      v = {halfToFloat(h[0]), n > 1 ? halfToFloat(h[1]) : 0.0f, n > 2 ? halfToFloat(h[2]) : 0.0f,
           n > 2 ? halfToFloat(h[3]) : 1.0f};
      return true;
    }
    case DXGI_FORMAT_R8G8B8A8_UNORM:
      v = {float(p[0]) / 255.0f, float(p[1]) / 255.0f, float(p[2]) / 255.0f, float(p[3]) / 255.0f};
      return true;
    default:
      return false;
  }
}
[[gnu::always_inline]] inline bool storeFast(DXGI_FORMAT f, uint8_t* p, const float4& v) {
  switch (f) {
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
      std::memcpy(p, &v, 16);
      return true;
    case DXGI_FORMAT_R32G32_FLOAT:
      std::memcpy(p, &v, 8);
      return true;
    case DXGI_FORMAT_R32_FLOAT:
      std::memcpy(p, &v.x, 4);
      return true;
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
    case DXGI_FORMAT_R16G16_FLOAT:
    case DXGI_FORMAT_R16_FLOAT: {
      const int n = f == DXGI_FORMAT_R16G16B16A16_FLOAT ? 4 : f == DXGI_FORMAT_R16G16_FLOAT ? 2 : 1;
      uint16_t h[4] = {floatToHalf(v.x), n > 1 ? floatToHalf(v.y) : uint16_t(0),
                       n > 2 ? floatToHalf(v.z) : uint16_t(0), n > 2 ? floatToHalf(v.w) : uint16_t(0)};
      std::memcpy(p, h, size_t(n) * 2);
      return true;
    }
    default:
      return false;
  }
}

template <class T>
[[gnu::always_inline]] inline T loadAs(DXGI_FORMAT f, const void* p) {
  if constexpr (IntegerTexel<T>::value) {
    return fromBits<T>(loadTexelUint(f, p));
  } else {
    float4 v;
    if (loadFast(f, static_cast<const uint8_t*>(p), v)) return TexelTraits<T>::from(v);
    return TexelTraits<T>::from(loadTexel(f, p));
  }
}
template <class T>
[[gnu::always_inline]] inline void storeAs(DXGI_FORMAT f, void* p, const T& v) {
  if constexpr (IntegerTexel<T>::value) {
    storeTexelUint(f, p, toBits(v));
  } else {
    float4 f4 = TexelTraits<T>::to(v);
    if (storeFast(f, static_cast<uint8_t*>(p), f4)) return;
    storeTexel(f, p, f4);
  }
}
}  // namespace detail

// The mip levels and slices of a texture view, addressed as in HLSL Load.
struct TextureView {
  const Descriptor* d = nullptr;
  uint32_t texelSize = 0;
  SampleFunction sample = nullptr;  // chosen for the view's format
  // Mip 0 and slice 0 of the view, taken once: the loads of most shaders go there.
  const uint8_t* base0 = nullptr;
  uint32_t pitch0 = 0, width0 = 0, height0 = 0;
  DXGI_FORMAT format0 = DXGI_FORMAT_UNKNOWN;
  TextureView() = default;
  explicit TextureView(const Descriptor* desc)
      : d(desc),
        texelSize(desc ? formatSize(desc->format) : 0),
        sample(desc ? sampleFunctionFor(desc->format) : nullptr) {
    if (const SubresourceLayout* s = level(0, 0); s && s->depth > 0) {
      base0 = d->data + s->offset;
      pitch0 = s->rowPitch;
      width0 = s->width;
      height0 = s->height;
      format0 = d->format;
    }
  }
  // The texel at (x, y) of mip 0 and slice 0, null outside (coordinates taken unsigned).
  const uint8_t* texel0(uint32_t x, uint32_t y) const {
    return x < width0 && y < height0 ? base0 + uint64_t(y) * pitch0 + uint64_t(x) * texelSize : nullptr;
  }
  const SubresourceLayout* level(uint32_t mip, uint32_t slice) const {
    if (!d || mip >= d->mipCount || slice >= d->sliceCount) return nullptr;
    return &d->subresources[d->firstMip + mip + (d->firstSlice + slice) * d->resourceMips];
  }
  uint8_t* texel(uint32_t x, uint32_t y, uint32_t z, uint32_t mip, uint32_t slice) const {
    const SubresourceLayout* s = level(mip, slice);
    if (!s || x >= s->width || y >= s->height || z >= s->depth) return nullptr;
    return d->data + s->offset + uint64_t(z) * s->slicePitch + uint64_t(y) * s->rowPitch +
           uint64_t(x) * texelSize;
  }
  void GetDimensions(uint32_t& w, uint32_t& h) const {
    const SubresourceLayout* s = level(0, 0);
    w = s ? s->width : 0;
    h = s ? s->height : 0;
  }
};

template <class T>
struct Texture2D : TextureView {
  using TextureView::TextureView;
  [[gnu::always_inline]] T Load(const int3& c) const {
    if (c.z == 0) [[likely]] {
      const uint8_t* p = texel0(uint32_t(c.x), uint32_t(c.y));
      return p ? detail::loadAs<T>(format0, p) : T{};
    }
    const uint8_t* p = texel(uint32_t(c.x), uint32_t(c.y), 0, uint32_t(c.z), 0);
    return p ? detail::loadAs<T>(d->format, p) : T{};
  }
  T operator[](const uint2& c) const { return Load({int(c.x), int(c.y), 0}); }
  T Sample(const SamplerState& s, const float2& uv) const { return SampleLevel(s, uv, 0); }
  T SampleLevel(const SamplerState& s, const float2& uv, float lod) const {
    if (!d || !s.desc) return T{};
    float4 out;
    sample(*d, *s.desc, uv.x, uv.y, 0, lod, 0, &out);
    return detail::TexelTraits<T>::from(out);
  }
};

template <class T>
struct Texture2DArray : TextureView {
  using TextureView::TextureView;
  T Load(const int4& c) const {
    const uint8_t* p = texel(uint32_t(c.x), uint32_t(c.y), 0, uint32_t(c.w), uint32_t(c.z));
    return p ? detail::loadAs<T>(d->format, p) : T{};
  }
  T SampleLevel(const SamplerState& s, const float3& uvw, float lod) const {
    if (!d || !s.desc) return T{};
    float4 out;
    sample(*d, *s.desc, uvw.x, uvw.y, 0, lod, uint32_t(uvw.z + 0.5f), &out);
    return detail::TexelTraits<T>::from(out);
  }
};

// A texel of a writable texture: reads convert from and writes convert to the format.
template <class T>
struct TexelRef {
  DXGI_FORMAT format;
  uint8_t* p;
  [[gnu::always_inline]] operator T() const { return p ? detail::loadAs<T>(format, p) : T{}; }
  [[gnu::always_inline]] TexelRef& operator=(const T& v) {
    if (p) detail::storeAs<T>(format, p, v);
    return *this;
  }
};

// Atomics on a texel of a writable R32_UINT or R32_SINT texture, HLSL's
// InterlockedAdd(texture[c], v); outside the view they change nothing and answer 0.
namespace detail {
template <class T>
T* atomicTexel(const TexelRef<T>& t) {
  bool word = t.format == DXGI_FORMAT_R32_UINT || t.format == DXGI_FORMAT_R32_SINT ||
              t.format == DXGI_FORMAT_R32_TYPELESS;
  return word ? reinterpret_cast<T*>(t.p) : nullptr;
}
}  // namespace detail
#define SWD_TEXEL_ATOMIC(name)                                                                            \
  template <detail::AtomicWord T>                                                                         \
  T name(const TexelRef<T>& texel, std::type_identity_t<T> value) {                                       \
    T* w = detail::atomicTexel(texel);                                                                    \
    return w ? name(*w, value) : T(0);                                                                    \
  }                                                                                                       \
  template <detail::AtomicWord T>                                                                         \
  void name(const TexelRef<T>& texel, std::type_identity_t<T> value, std::type_identity_t<T>& original) { \
    original = name(texel, value);                                                                        \
  }
SWD_TEXEL_ATOMIC(InterlockedAdd)
SWD_TEXEL_ATOMIC(InterlockedAnd)
SWD_TEXEL_ATOMIC(InterlockedOr)
SWD_TEXEL_ATOMIC(InterlockedXor)
SWD_TEXEL_ATOMIC(InterlockedMin)
SWD_TEXEL_ATOMIC(InterlockedMax)
SWD_TEXEL_ATOMIC(InterlockedExchange)
#undef SWD_TEXEL_ATOMIC
template <detail::AtomicWord T>
T InterlockedCompareExchange(const TexelRef<T>& texel, std::type_identity_t<T> compare,
                             std::type_identity_t<T> value) {
  T* w = detail::atomicTexel(texel);
  return w ? InterlockedCompareExchange(*w, compare, value) : T(0);
}
template <detail::AtomicWord T>
void InterlockedCompareExchange(const TexelRef<T>& texel, std::type_identity_t<T> compare,
                                std::type_identity_t<T> value, std::type_identity_t<T>& original) {
  original = InterlockedCompareExchange(texel, compare, value);
}

// Typed buffers: elements converted from the view's format.
template <class T>
struct Buffer {
  const Descriptor* d = nullptr;
  Buffer() = default;
  explicit Buffer(const Descriptor* desc) : d(desc) {}
  T Load(uint32_t i) const {
    return d && i < d->count ? detail::loadAs<T>(d->format, d->data + uint64_t(i) * d->stride) : T{};
  }
  T operator[](uint32_t i) const { return Load(i); }
};

template <class T>
struct RWBuffer {
  const Descriptor* d = nullptr;
  RWBuffer() = default;
  explicit RWBuffer(const Descriptor* desc) : d(desc) {}
  TexelRef<T> operator[](uint32_t i) const {
    bool inside = d && i < d->count;
    return {inside ? d->format : DXGI_FORMAT_UNKNOWN, inside ? d->data + uint64_t(i) * d->stride : nullptr};
  }
};

template <class T>
struct RWTexture2D : TextureView {
  using TextureView::TextureView;
  TexelRef<T> operator[](const uint2& c) const {
    uint8_t* p = const_cast<uint8_t*>(texel0(c.x, c.y));
    return {p ? format0 : (d ? d->format : DXGI_FORMAT_UNKNOWN), p};
  }
};

template <class T>
struct RWTexture2DArray : TextureView {
  using TextureView::TextureView;
  TexelRef<T> operator[](const uint3& c) const {
    return {d ? d->format : DXGI_FORMAT_UNKNOWN, texel(c.x, c.y, 0, 0, c.z)};
  }
};

template <class T>
struct Texture3D : TextureView {
  using TextureView::TextureView;
  T Load(const int4& c) const {
    const uint8_t* p = texel(uint32_t(c.x), uint32_t(c.y), uint32_t(c.z), uint32_t(c.w), 0);
    return p ? detail::loadAs<T>(d->format, p) : T{};
  }
  T SampleLevel(const SamplerState& s, const float3& uvw, float lod) const {
    if (!d || !s.desc) return T{};
    float4 out;
    sample(*d, *s.desc, uvw.x, uvw.y, uvw.z, lod, 0, &out);
    return detail::TexelTraits<T>::from(out);
  }
};

template <class T>
struct RWTexture3D : TextureView {
  using TextureView::TextureView;
  TexelRef<T> operator[](const uint3& c) const {
    return {d ? d->format : DXGI_FORMAT_UNKNOWN, texel(c.x, c.y, c.z, 0, 0)};
  }
};

template <class View>
struct ViewArray {
  DescriptorRun descriptors;
  ViewArray() = default;
  explicit ViewArray(const DescriptorRun& r) : descriptors(r) {}
  View operator[](uint32_t i) const { return View(i < descriptors.count ? descriptors.first + i : nullptr); }
  uint32_t size() const { return descriptors.count; }
};

// The descriptors one context found, by register, for contexts that run the same program
// many times over unchanged bindings (a ray-generation program at every launch index).
// A program looks up its registers in the same order every time: the search starts at
// the entry after the last one found. The path tracer's hit programs look up more than a
// dozen; a cache smaller than a program's registers misses on every lookup.
struct BindingCache {
  static constexpr uint32_t kSize = 32;
  static constexpr uint64_t kNone = ~uint64_t(0);  // the key of an unused entry
  uint32_t used = 0, cursor = 0, next = 0;  // next: the entry a full cache gives up
  uint64_t keys[kSize];
  const Descriptor* found[kSize] = {};
  uint8_t after[kSize] = {};  // where the search goes on after entry i
  BindingCache() {
    for (uint64_t& k : keys) k = kNone;
  }
};

// What every entry point sees: the bindings of the root signature(s) and the worker
// that runs it (an index into per-worker scratch the shader may keep).
struct ShaderContext {
  const Bindings* bindings = nullptr;
  // The local root signature of ray-tracing records; searched before the global one.
  const Bindings* local = nullptr;
  uint32_t worker = 0;
  // Optional; valid while `bindings` and `local` stay as they were when it was empty.
  BindingCache* cache = nullptr;

  [[gnu::always_inline]] const Descriptor* find(RegisterClass c, uint32_t reg, uint32_t space) const {
    if (!cache) return findUncached(c, reg, space);
    const uint64_t key = bindingKey(c, reg, space);
    if (key == BindingCache::kNone) return findUncached(c, reg, space);  // folds away for constant registers
    const uint32_t i = cache->cursor;
    if (cache->keys[i] == key) {
      cache->cursor = cache->after[i];
      return cache->found[i];
    }
    return findAndKeep(key, c, reg, space);
  }
  [[gnu::noinline]] const Descriptor* findAndKeep(uint64_t key, RegisterClass c, uint32_t reg,
                                                  uint32_t space) const {
    for (uint32_t i = 0; i < cache->used; ++i)
      if (cache->keys[i] == key) {
        cache->cursor = cache->after[i];
        return cache->found[i];
      }
    const Descriptor* d = findUncached(c, reg, space);
    uint32_t slot = cache->used;
    if (slot < BindingCache::kSize) {
      // The entries form a ring in the order they were first asked for.
      ++cache->used;
      cache->after[slot] = 0;
      if (slot > 0) cache->after[slot - 1] = uint8_t(slot);
    } else {
      slot = cache->next;
      cache->next = (slot + 1) % BindingCache::kSize;
    }
    cache->keys[slot] = key;
    cache->found[slot] = d;
    cache->cursor = cache->after[slot];
    return d;
  }
  const Descriptor* findUncached(RegisterClass c, uint32_t reg, uint32_t space) const {
    if (local)
      if (const Descriptor* d = local->find(c, reg, space)) return d;
    return bindings ? bindings->find(c, reg, space) : nullptr;
  }
  // t registers, u registers, b registers and s registers, as `View(descriptor)`.
  template <class View>
  View srv(uint32_t reg, uint32_t space = 0) const {
    return View(find(RegisterClass::Srv, reg, space));
  }
  template <class View>
  View uav(uint32_t reg, uint32_t space = 0) const {
    return View(find(RegisterClass::Uav, reg, space));
  }
  template <class T>
  ConstantBuffer<T> cbuffer(uint32_t reg, uint32_t space = 0) const {
    return ConstantBuffer<T>(find(RegisterClass::Cbv, reg, space));
  }
  SamplerState sampler(uint32_t reg, uint32_t space = 0) const {
    return SamplerState(find(RegisterClass::Sampler, reg, space));
  }
  // HLSL's arrays of views, `Texture2D s_textures[] : register(t67)`: take one per
  // invocation and index it; an index past the range or its heap reads a null view.
  template <class View>
  ViewArray<View> srvArray(uint32_t reg, uint32_t space = 0) const {
    return ViewArray<View>(run(RegisterClass::Srv, reg, space));
  }
  template <class View>
  ViewArray<View> uavArray(uint32_t reg, uint32_t space = 0) const {
    return ViewArray<View>(run(RegisterClass::Uav, reg, space));
  }
  DescriptorRun run(RegisterClass c, uint32_t reg, uint32_t space) const {
    if (local)
      if (DescriptorRun r = local->run(c, reg, space); r.count) return r;
    return bindings ? bindings->run(c, reg, space) : DescriptorRun{};
  }
};

struct ComputeContext : ShaderContext {
  uint3 dispatchThreadID;
  uint3 groupID;
  uint3 groupThreadID;
  uint32_t groupIndex = 0;
  uint3 numThreads;
};

// A whole thread group at once, for kernels with group-shared memory: the kernel runs
// its phases over all threads itself, a phase boundary standing for a group barrier.
struct ComputeGroupContext : ShaderContext {
  uint3 groupID;
  uint3 numThreads;
  template <class F>
  void forEachThread(F&& f) const {
    uint32_t index = 0;
    for (uint32_t z = 0; z < numThreads.z; ++z)
      for (uint32_t y = 0; y < numThreads.y; ++y)
        for (uint32_t x = 0; x < numThreads.x; ++x, ++index) {
          uint3 gt{x, y, z};
          uint3 dt{groupID.x * numThreads.x + x, groupID.y * numThreads.y + y, groupID.z * numThreads.z + z};
          f(dt, gt, index);
        }
  }
};

inline constexpr uint32_t kMaxVaryings = 16;
inline constexpr uint32_t kMaxRenderTargets = 8;

// Vertex inputs arrive in input-layout order as float4 (or raw integers in `inputBits`);
// outputs are the clip position and `ioCount` float4 varyings of the entry.
struct VertexContext : ShaderContext {
  uint32_t vertexID = 0;
  uint32_t instanceID = 0;
  const float4* inputs = nullptr;
  float4 position;
  float4* outputs = nullptr;
  const uint4& inputBits(uint32_t i) const { return reinterpret_cast<const uint4*>(inputs)[i]; }
};

// A render-target output: float values are converted to the target's format, integer
// values are written as they are (an R32_SINT target keeps every bit of an int).
struct PixelTarget {
  uint4 bits{0, 0, 0, 0};
  bool integer = false;
  PixelTarget& operator=(const float4& v) { return set(asuint(v), false); }
  PixelTarget& operator=(float v) { return set({asuint(v), 0, 0, 0}, false); }
  PixelTarget& operator=(const uint4& v) { return set(v, true); }
  PixelTarget& operator=(const int4& v) { return set(asuint(v), true); }
  PixelTarget& operator=(uint32_t v) { return set({v, 0, 0, 0}, true); }
  PixelTarget& operator=(int32_t v) { return set({uint32_t(v), 0, 0, 0}, true); }
  // The value as floats (integer outputs converted).
  float4 value() const { return integer ? float4(asint(bits)) : asfloat(bits); }

 private:
  PixelTarget& set(const uint4& v, bool isInteger) {
    bits = v;
    integer = isInteger;
    return *this;
  }
};

// Inputs are the interpolated varyings; SV_Position holds the pixel centre, depth and 1/w.
struct PixelContext : ShaderContext {
  float4 position;
  const float4* inputs = nullptr;
  PixelTarget targets[kMaxRenderTargets];
  uint32_t primitiveID = 0;
  bool frontFace = true;
  bool discarded = false;
  void discard() { discarded = true; }
};

// A run of `count` pixels of one row that one primitive covers, shaded in one call.
// Pixel i lies at (x + i, y); its varyings are inputs[i * varyings + v], its SV_Position
// positions[i]; the shader writes targets[i * kMaxRenderTargets + t] and may set
// discarded[i] (all false on entry).
struct PixelSpanContext : ShaderContext {
  int x = 0, y = 0;
  uint32_t count = 0;
  uint32_t varyings = 0;
  const float4* inputs = nullptr;
  const float4* positions = nullptr;
  PixelTarget* targets = nullptr;
  bool* discarded = nullptr;
  uint32_t primitiveID = 0;
  bool frontFace = true;
  // Unique to the draw: what a shader keeps between the runs of one draw stays valid
  // while it is unchanged (views, constants and the texels they read do not change).
  uint64_t draw = 0;
  PixelTarget* targetsOf(uint32_t i) const { return targets + size_t(i) * kMaxRenderTargets; }
};

}  // namespace swd
