#pragma once

// The value of one parameter of one shading node: what parameter packing fills
// from a plug-in and the callbacks adapt, before serialisation writes it into the
// node record at its template's words.

#include <cstdint>

#include "foundation/shared_array.h"

class ShadingGraph;
class ShadingGraphPool;

// Links of texture values: 0 or more the index of the feeding node of the same
// graph, a negative v constant -v - 1 of the graph, this value not linked.
constexpr int32_t kNotLinked = 2147483647;

// An element of an arr_tex_float or arr_tex_acolor list.
struct ShadingLinkElement {
  ShadingGraph* subGraph;
  int32_t link;
  uint8_t connected;
};

struct ShadingTriple {
  float x, y, z;
};

// Owns its matrix, transform or list storage. Every allocation failure throws
// ZUtils::ExceptionMsg and leaves the value as it was.
struct ShadingNodeParamValue {
  ShadingNodeParamValue() = default;
  ShadingNodeParamValue(const ShadingNodeParamValue&) = delete;
  ShadingNodeParamValue& operator=(const ShadingNodeParamValue&) = delete;
  ~ShadingNodeParamValue() { reset(); }

  // The initial value of a node parameter of that code: zero, false, (0, 0, 0),
  // (0, 0, 0, 1), the identity matrix or transform, no link, an empty list.
  // With a pool, a matrix or transform takes its storage from it.
  void init(int32_t code, ShadingGraphPool* pool = nullptr);
  // Frees the storage; typeCode becomes 0.
  void reset();

  // Texture values: linked to a constant; texture lists: every element is (true
  // when empty); every other code: true.
  bool isConstant() const;

  // Replace a list's contents by a copy of a shared array of 4-, 12- or
  // 24-byte elements; the old block is freed after the copy, so the source may be
  // this value's own data.
  template <class T>
  void assignWords(const SharedArray<T>& array) {
    static_assert(sizeof(T) == 4);
    assignElements(array.data(), array.count(), 4);
  }
  template <class T>
  void assignTriples(const SharedArray<T>& array) {
    static_assert(sizeof(T) == 12);
    assignElements(array.data(), array.count(), 12);
  }
  void assignLinks(const SharedArray<ShadingLinkElement>& array) {
    assignElements(array.data(), array.count(), sizeof(ShadingLinkElement));
  }
  // The same from plain memory; for list codes only.
  void assignElements(const void* data, int32_t count, int32_t elementSize);

  int32_t asInt() const { return value.i; }
  float asFloat() const { return value.f; }
  bool asBool() const { return value.b != 0; }
  const float* components() const { return value.v; }  // color, vector, acolor
  const float* matrix() const { return value.block; }  // 9 or 12 floats
  float* matrix() { return value.block; }
  int32_t* ints() const { return static_cast<int32_t*>(value.array); }
  float* floats() const { return static_cast<float*>(value.array); }
  ShadingTriple* triples() const { return static_cast<ShadingTriple*>(value.array); }
  ShadingLinkElement* links() const { return static_cast<ShadingLinkElement*>(value.array); }

  void setInt(int32_t v) { value.i = v; }
  void setFloat(float v) { value.f = v; }
  void setBool(bool v) { value.b = v ? 1 : 0; }
  void setComponents(float x, float y, float z, float w = 1.0f) {
    value.v[0] = x;
    value.v[1] = y;
    value.v[2] = z;
    value.v[3] = w;
  }

  uint32_t typeCode = 0;
  int32_t count = 0;
  uint8_t isSet = 0;
  uint8_t pooled = 0;  // the matrix or transform storage is a pool's room
  int32_t link = kNotLinked;
  // The widest member first: "= {}" zeroes the first member only, and the
  // pointers must start null.
  union {
    float v[4];
    int32_t i;
    float f;
    uint8_t b;
    float* block;
    void* array;
    ShadingGraph* subGraph;
  } value = {};
};
static_assert(sizeof(ShadingNodeParamValue) == 32, "32 bytes of state per parameter");
