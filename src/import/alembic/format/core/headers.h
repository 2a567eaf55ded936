/*
 * Describes objects and properties as plain value types that can be copied freely. A property
 * header's kind decides which of its other fields mean something: simple properties have a data
 * type and a time sampling, while compounds leave both at their defaults. An object header carries
 * no kind and, unlike a property header, can be changed after construction.
 */
#pragma once

// What an archive says about an object (name, full path, metadata) and about a
// property (name, kind, value type, metadata, time sampling) before any sample is read.

#include <string>

#include "import/alembic/format/core/data_type.h"
#include "import/alembic/format/core/meta_data.h"
#include "import/alembic/format/core/time_sampling.h"

namespace Alembic::AbcCoreAbstract {
inline namespace v11 {

enum PropertyType { kCompoundProperty = 0, kScalarProperty = 1, kArrayProperty = 2 };

class PropertyHeader {
 public:
  PropertyHeader() = default;
  // Makes a compound. The data type stays at an unknown POD with extent 0, and the time sampling
  // stays null.
  PropertyHeader(const std::string& name, const MetaData& metaData)
      : m_name(name), m_propertyType(kCompoundProperty), m_metaData(metaData) {}
  // Meant for scalar and array properties. The time sampling is held through a shared pointer, so
  // headers can refer to the same one.
  PropertyHeader(const std::string& name, PropertyType type, const MetaData& metaData,
                 const DataType& dataType, const TimeSamplingPtr& timeSampling)
      : m_name(name),
        m_propertyType(type),
        m_metaData(metaData),
        m_dataType(dataType),
        m_timeSampling(timeSampling) {}

  const std::string& getName() const { return m_name; }
  PropertyType getPropertyType() const { return m_propertyType; }
  bool isScalar() const { return m_propertyType == kScalarProperty; }
  bool isArray() const { return m_propertyType == kArrayProperty; }
  bool isCompound() const { return m_propertyType == kCompoundProperty; }
  bool isSimple() const { return !isCompound(); }
  const MetaData& getMetaData() const { return m_metaData; }
  const DataType& getDataType() const { return m_dataType; }
  // Null for a compound and for a default-constructed header, so check isSimple() before
  // dereferencing.
  const TimeSamplingPtr& getTimeSampling() const { return m_timeSampling; }

 private:
  std::string m_name;
  PropertyType m_propertyType = kCompoundProperty;
  MetaData m_metaData;
  DataType m_dataType;
  TimeSamplingPtr m_timeSampling;
};

class ObjectHeader {
 public:
  ObjectHeader() = default;
  ObjectHeader(const std::string& name, const std::string& fullName, const MetaData& metaData)
      : m_name(name), m_fullName(fullName), m_metaData(metaData) {}

  const std::string& getName() const { return m_name; }
  const std::string& getFullName() const { return m_fullName; }
  const MetaData& getMetaData() const { return m_metaData; }
  // Does not touch the full name; a caller that renames an object must set both to keep them
  // consistent.
  void setName(const std::string& name) { m_name = name; }
  void setFullName(const std::string& fullName) { m_fullName = fullName; }
  void setMetaData(const MetaData& metaData) { m_metaData = metaData; }

 private:
  std::string m_name;
  std::string m_fullName;
  MetaData m_metaData;
};

}  // namespace v11
}  // namespace Alembic::AbcCoreAbstract
