#pragma once

// A test-only back end: archives built in code, object by object and sample by sample,
// for cases no reference file holds. open() takes a snapshot, read through the same
// readers as files; sampleReads() counts the samples read from every snapshot.

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "import/alembic/format/abc/i_archive.h"
#include "import/alembic/format/core/exception.h"

namespace Alembic::AbcCoreMemory {
inline namespace v11 {

namespace AbcA = AbcCoreAbstract;

struct MemoryBuild;

class MemoryProperty {
 public:
  // One sample as an archive stores it: little-endian values, strings NUL-terminated.
  MemoryProperty& addSampleBytes(std::vector<uint8_t> bytes, const Util::Dimensions& dimensions = {});
  // Values of a plain type (numbers, Imath vectors, boxes, ...), in order.
  template <class T>
  MemoryProperty& addSample(const std::vector<T>& values, const Util::Dimensions& dimensions = {}) {
    static_assert(std::is_standard_layout_v<T> && !std::is_same_v<T, std::string>);
    const auto* bytes = reinterpret_cast<const uint8_t*>(values.data());
    return addSampleBytes(std::vector<uint8_t>(bytes, bytes + values.size() * sizeof(T)), dimensions);
  }
  template <class T>
  MemoryProperty& addValue(const T& value) {
    return addSample(std::vector<T>{value});
  }
  MemoryProperty& addStrings(const std::vector<std::string>& strings,
                             const Util::Dimensions& dimensions = {});

 private:
  friend class MemoryCompound;
  friend class MemoryObject;
  friend class MemoryArchive;
  friend struct MemoryBuild;
  AbcA::PropertyType m_type = AbcA::kScalarProperty;
  std::string m_name;
  AbcA::MetaData m_metaData;
  AbcA::DataType m_dataType;
  uint32_t m_timeSampling = 0;
  struct Sample {
    std::vector<uint8_t> bytes;
    Util::Dimensions dimensions;
    bool operator==(const Sample& other) const = default;
  };
  std::vector<Sample> m_samples;
  std::deque<MemoryProperty> m_children;  // of a compound
};

class MemoryCompound {
 public:
  explicit MemoryCompound(MemoryProperty& node) : m_node(&node) {}

  MemoryCompound addCompound(const std::string& name, const AbcA::MetaData& metaData = {});
  MemoryProperty& addScalar(const std::string& name, const AbcA::DataType& type,
                            const AbcA::MetaData& metaData = {}, uint32_t timeSampling = 0);
  MemoryProperty& addArray(const std::string& name, const AbcA::DataType& type,
                           const AbcA::MetaData& metaData = {}, uint32_t timeSampling = 0);
  // The type and, unless metaData names one, the interpretation of TRAITS.
  template <class TRAITS>
  MemoryProperty& addScalar(const std::string& name, AbcA::MetaData metaData = {},
                            uint32_t timeSampling = 0) {
    return addScalar(name, TRAITS::dataType(), withInterpretation<TRAITS>(metaData), timeSampling);
  }
  template <class TRAITS>
  MemoryProperty& addArray(const std::string& name, AbcA::MetaData metaData = {}, uint32_t timeSampling = 0) {
    return addArray(name, TRAITS::dataType(), withInterpretation<TRAITS>(metaData), timeSampling);
  }

 private:
  template <class TRAITS>
  static AbcA::MetaData withInterpretation(AbcA::MetaData metaData) {
    if (!metaData.contains("interpretation") && *TRAITS::interpretation())
      metaData.set("interpretation", TRAITS::interpretation());
    return metaData;
  }
  MemoryProperty& add(const std::string& name, AbcA::PropertyType type, const AbcA::DataType& dataType,
                      const AbcA::MetaData& metaData, uint32_t timeSampling);

  MemoryProperty* m_node;
};

class MemoryObject {
 public:
  MemoryObject() { m_properties.m_type = AbcA::kCompoundProperty; }
  MemoryObject& addChild(const std::string& name, const AbcA::MetaData& metaData = {});
  MemoryCompound properties() { return MemoryCompound(m_properties); }
  // Without this the properties digest is computed from the properties' content.
  void setPropertiesHash(const Util::Digest& digest) {
    m_propertiesHash = digest;
    m_hashSet = true;
  }

 private:
  friend class MemoryArchive;
  friend struct MemoryBuild;
  std::string m_name;
  AbcA::MetaData m_metaData;
  MemoryProperty m_properties;
  std::deque<MemoryObject> m_children;
  bool m_hashSet = false;
  Util::Digest m_propertiesHash;
};

class MemoryArchive {
 public:
  explicit MemoryArchive(std::string name = "memory");

  // The index of the new sampling (0 is the default uniform sampling).
  uint32_t addTimeSampling(const AbcA::TimeSampling& sampling, Util::index_t maxSamples = -1);
  AbcA::MetaData& metaData() { return m_metaData; }
  MemoryObject& top() { return m_top; }

  // Throws Util::Exception when a property's samples do not fit its type or sampling.
  Abc::IArchive open() const;
  uint64_t sampleReads() const { return m_reads->load(); }

 private:
  std::string m_name;
  AbcA::MetaData m_metaData;
  std::vector<AbcA::TimeSamplingPtr> m_timeSamplings;
  std::vector<Util::index_t> m_maxSamples;
  MemoryObject m_top;
  std::shared_ptr<std::atomic<uint64_t>> m_reads;
};

}  // namespace v11
}  // namespace Alembic::AbcCoreMemory
