/*
 * Abstract read access to arrays, one interface per element type: a caller asks for the count,
 * then fetches elements by index, and each implementation decides where the values come from.
 */
#pragma once

// The sampler interfaces: element i of a time-sampled array, as the reader's type.

#include <Imath/ImathColor.h>
#include <Imath/ImathVec.h>

#include <cstdint>
#include <string>

class VectorSampler {
 public:
  // Virtual because an owner such as SamplerHandle deletes the implementation through this
  // interface.
  virtual ~VectorSampler() = default;
  virtual uint64_t getCount() const = 0;
  // The index is signed 32-bit while the count is unsigned 64-bit, so loops over the count have to
  // narrow it.
  virtual Imath::V3f getValue(int32_t i) const = 0;
};

class Vector2Sampler {
 public:
  virtual ~Vector2Sampler() = default;
  virtual uint64_t getCount() const = 0;
  virtual Imath::V2f getValue(int32_t i) const = 0;
};

class ScalarSampler {
 public:
  virtual ~ScalarSampler() = default;
  virtual uint64_t getCount() const = 0;
  virtual float getValue(int32_t i) const = 0;
};

// Red, green, blue, alpha.
class AColorSampler {
 public:
  virtual ~AColorSampler() = default;
  virtual uint64_t getCount() const = 0;
  virtual Imath::C4f getValue(int32_t i) const = 0;
};

class StringSampler {
 public:
  virtual ~StringSampler() = default;
  virtual uint64_t getCount() const = 0;
  virtual std::string getValue(int32_t i) const = 0;
};

template <class T>
class DiscreteScalarSampler {
 public:
  virtual ~DiscreteScalarSampler() = default;
  virtual uint64_t getCount() const = 0;
  virtual T getValue(int32_t i) const = 0;
};
