#pragma once

// The readers of an opened archive: the archive, its objects and their properties.
// They are thin views over the archive's node tree (archive_tree.h); each keeps the
// archive alive, and none holds mutable state, so they may be used from any thread.

#include <memory>
#include <string>

#include "import/alembic/format/core/archive_tree.h"

namespace Alembic::AbcCoreAbstract {
inline namespace v11 {

class ArchiveReader;
class ObjectReader;
class BasePropertyReader;
class CompoundPropertyReader;
class ScalarPropertyReader;
class ArrayPropertyReader;
using ArchiveReaderPtr = std::shared_ptr<ArchiveReader>;
using ObjectReaderPtr = std::shared_ptr<ObjectReader>;
using BasePropertyReaderPtr = std::shared_ptr<BasePropertyReader>;
using CompoundPropertyReaderPtr = std::shared_ptr<CompoundPropertyReader>;
using ScalarPropertyReaderPtr = std::shared_ptr<ScalarPropertyReader>;
using ArrayPropertyReaderPtr = std::shared_ptr<ArrayPropertyReader>;

class ArchiveReader : public std::enable_shared_from_this<ArchiveReader> {
 public:
  explicit ArchiveReader(std::shared_ptr<const ArchiveTree> tree);

  const std::string& getName() const { return m_tree->name; }
  const std::string& getCoreName() const { return m_tree->coreName; }
  const MetaData& getMetaData() const { return m_tree->metaData; }
  int32_t getArchiveVersion() const { return m_tree->archiveVersion; }
  ObjectReaderPtr getTop();

  std::size_t getNumTimeSamplings() const { return m_tree->timeSamplings.size(); }
  // Throws for an index past the archive's samplings.
  TimeSamplingPtr getTimeSampling(uint32_t index) const;
  // False when the archive does not record the number.
  bool getMaxNumSamplesForTimeSamplingIndex(uint32_t index, index_t& maxSamples) const;

  const std::shared_ptr<const ArchiveTree>& getTree() const { return m_tree; }

 private:
  std::shared_ptr<const ArchiveTree> m_tree;
};

class ObjectReader : public std::enable_shared_from_this<ObjectReader> {
 public:
  ObjectReader(ArchiveReaderPtr archive, ObjectReaderPtr parent, const ObjectNode* node);

  const ObjectHeader& getHeader() const { return m_node->header; }
  const std::string& getName() const { return m_node->header.getName(); }
  const std::string& getFullName() const { return m_node->header.getFullName(); }
  const MetaData& getMetaData() const { return m_node->header.getMetaData(); }
  ArchiveReaderPtr getArchive() const { return m_archive; }
  ObjectReaderPtr getParent() const { return m_parent; }
  CompoundPropertyReaderPtr getProperties();

  std::size_t getNumChildren() const { return m_node->children.size(); }
  // Throws for an index past the children.
  const ObjectHeader& getChildHeader(std::size_t index) const;
  // Null when there is no child of that name.
  const ObjectHeader* getChildHeader(const std::string& name) const;
  ObjectReaderPtr getChild(std::size_t index);
  ObjectReaderPtr getChild(const std::string& name);  // null when absent

  // False when the archive keeps no digests for the object.
  bool getPropertiesHash(Util::Digest& digest) const;
  bool getChildrenHash(Util::Digest& digest) const;

  const ObjectNode& node() const { return *m_node; }

 private:
  ArchiveReaderPtr m_archive;
  ObjectReaderPtr m_parent;
  const ObjectNode* m_node;
};

class BasePropertyReader {
 public:
  BasePropertyReader(ObjectReaderPtr object, CompoundPropertyReaderPtr parent, const PropertyNode* node)
      : m_object(std::move(object)), m_parent(std::move(parent)), m_node(node) {}
  virtual ~BasePropertyReader() = default;

  const PropertyHeader& getHeader() const { return m_node->header; }
  const std::string& getName() const { return m_node->header.getName(); }
  PropertyType getPropertyType() const { return m_node->header.getPropertyType(); }
  const MetaData& getMetaData() const { return m_node->header.getMetaData(); }
  const DataType& getDataType() const { return m_node->header.getDataType(); }
  bool isScalar() const { return m_node->header.isScalar(); }
  bool isArray() const { return m_node->header.isArray(); }
  bool isCompound() const { return m_node->header.isCompound(); }
  ObjectReaderPtr getObject() const { return m_object; }
  CompoundPropertyReaderPtr getParent() const { return m_parent; }

  const PropertyNode& node() const { return *m_node; }

 protected:
  ObjectReaderPtr m_object;
  CompoundPropertyReaderPtr m_parent;
  const PropertyNode* m_node;
};

class CompoundPropertyReader : public BasePropertyReader,
                               public std::enable_shared_from_this<CompoundPropertyReader> {
 public:
  using BasePropertyReader::BasePropertyReader;

  std::size_t getNumProperties() const { return m_node->children.size(); }
  // Throws for an index past the properties.
  const PropertyHeader& getPropertyHeader(std::size_t index) const;
  // Null when there is no property of that name.
  const PropertyHeader* getPropertyHeader(const std::string& name) const;

  // Null when absent or of another kind.
  ScalarPropertyReaderPtr getScalarProperty(const std::string& name);
  ArrayPropertyReaderPtr getArrayProperty(const std::string& name);
  CompoundPropertyReaderPtr getCompoundProperty(const std::string& name);
  BasePropertyReaderPtr getProperty(std::size_t index);

 private:
  const PropertyNode* child(const std::string& name) const;
};

class ScalarPropertyReader : public BasePropertyReader {
 public:
  using BasePropertyReader::BasePropertyReader;

  std::size_t getNumSamples() const { return m_node->numSamples; }
  bool isConstant() const { return m_node->isConstant(); }
  TimeSamplingPtr getTimeSampling() const { return m_node->header.getTimeSampling(); }
  // out receives extent values; throws for an index outside the samples.
  void getSample(index_t index, void* out) const;
};

class ArrayPropertyReader : public BasePropertyReader {
 public:
  using BasePropertyReader::BasePropertyReader;

  std::size_t getNumSamples() const { return m_node->numSamples; }
  bool isConstant() const { return m_node->isConstant(); }
  bool isScalarLike() const { return m_node->scalarLike; }
  TimeSamplingPtr getTimeSampling() const { return m_node->header.getTimeSampling(); }
  void getSample(index_t index, ArraySamplePtr& sample) const;
  bool getKey(index_t index, ArraySampleKey& key) const;
  void getDimensions(index_t index, Dimensions& dimensions) const;
};

}  // namespace v11
}  // namespace Alembic::AbcCoreAbstract
