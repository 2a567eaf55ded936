/*
 * Provides reader handles over an already parsed archive tree. Starting from the archive reader,
 * callers obtain the top object, then child objects, compounds and finally scalar or array
 * readers; each handle pairs a pointer to its tree node with links to the readers it came from.
 * Headers and lookups are answered from the tree, while sample reads translate the index and go on
 * to the node's back end. Handles are created on request and not cached, and creating a child
 * needs its parent to be owned by a shared pointer. Access by a bad index throws, whereas a name
 * that is not found gives null.
 */
#include "import/alembic/format/core/readers.h"

#include "import/alembic/format/core/exception.h"

namespace Alembic::AbcCoreAbstract {
inline namespace v11 {

ArchiveReader::ArchiveReader(std::shared_ptr<const ArchiveTree> tree) : m_tree(std::move(tree)) {
  // Checks the member, not the parameter, which has been moved from. Later calls rely on both
  // pointers being set.
  if (!m_tree || !m_tree->top) Util::throwException("archive reader without a top object");
}

// The top object has no parent, so its parent link is null.
ObjectReaderPtr ArchiveReader::getTop() {
  return std::make_shared<ObjectReader>(shared_from_this(), nullptr, m_tree->top);
}

TimeSamplingPtr ArchiveReader::getTimeSampling(uint32_t index) const {
  if (index >= m_tree->timeSamplings.size())
    Util::throwException("%s: time sampling %u of %zu", m_tree->name.c_str(), index,
                         m_tree->timeSamplings.size());
  return m_tree->timeSamplings[index];
}

// Returns false both for an unknown index and for a negative entry, which means the archive gave
// no count; maxSamples is then left unchanged. Unlike getTimeSampling, a bad index does not throw.
bool ArchiveReader::getMaxNumSamplesForTimeSamplingIndex(uint32_t index, index_t& maxSamples) const {
  if (index >= m_tree->maxSamples.size() || m_tree->maxSamples[index] < 0) return false;
  maxSamples = m_tree->maxSamples[index];
  return true;
}

ObjectReader::ObjectReader(ArchiveReaderPtr archive, ObjectReaderPtr parent, const ObjectNode* node)
    : m_archive(std::move(archive)), m_parent(std::move(parent)), m_node(node) {}

// The null argument marks this as the object's top compound, which has no enclosing compound.
CompoundPropertyReaderPtr ObjectReader::getProperties() {
  return std::make_shared<CompoundPropertyReader>(shared_from_this(), nullptr, m_node->properties);
}

const ObjectHeader& ObjectReader::getChildHeader(std::size_t index) const {
  if (index >= m_node->children.size())
    Util::throwException("object \"%s\": child %zu of %zu", getFullName().c_str(), index,
                         m_node->children.size());
  return m_node->children[index]->header;
}

// The returned pointer refers into the archive tree, so it must not be used after the tree is
// gone.
const ObjectHeader* ObjectReader::getChildHeader(const std::string& name) const {
  long index = m_node->childIndex.find(name);
  return index < 0 ? nullptr : &m_node->children[static_cast<std::size_t>(index)]->header;
}

ObjectReaderPtr ObjectReader::getChild(std::size_t index) {
  if (index >= m_node->children.size())
    Util::throwException("object \"%s\": child %zu of %zu", getFullName().c_str(), index,
                         m_node->children.size());
  // The child receives this reader as its parent, which requires this reader to be held by a
  // shared pointer already.
  return std::make_shared<ObjectReader>(m_archive, shared_from_this(), m_node->children[index]);
}

ObjectReaderPtr ObjectReader::getChild(const std::string& name) {
  long index = m_node->childIndex.find(name);
  if (index < 0) return nullptr;
  return getChild(static_cast<std::size_t>(index));
}

// False means the archive stored no hashes for this object, and digest is left as it was. One flag
// covers this hash and the children hash together.
bool ObjectReader::getPropertiesHash(Util::Digest& digest) const {
  if (!m_node->hasHashes) return false;
  digest = m_node->propertiesHash;
  return true;
}

bool ObjectReader::getChildrenHash(Util::Digest& digest) const {
  if (!m_node->hasHashes) return false;
  digest = m_node->childrenHash;
  return true;
}

const PropertyHeader& CompoundPropertyReader::getPropertyHeader(std::size_t index) const {
  if (index >= m_node->children.size())
    Util::throwException("compound \"%s\": property %zu of %zu", getName().c_str(), index,
                         m_node->children.size());
  return m_node->children[index]->header;
}

// Shared lookup behind the by-name accessors; it ignores the property's kind, so each typed
// accessor checks that itself.
const PropertyNode* CompoundPropertyReader::child(const std::string& name) const {
  long index = m_node->childIndex.find(name);
  return index < 0 ? nullptr : m_node->children[static_cast<std::size_t>(index)];
}

const PropertyHeader* CompoundPropertyReader::getPropertyHeader(const std::string& name) const {
  const PropertyNode* found = child(name);
  return found ? &found->header : nullptr;
}

// Null means either that no such property exists or that it is of another kind; getPropertyHeader
// can tell the two cases apart.
ScalarPropertyReaderPtr CompoundPropertyReader::getScalarProperty(const std::string& name) {
  const PropertyNode* found = child(name);
  if (!found || !found->header.isScalar()) return nullptr;
  return std::make_shared<ScalarPropertyReader>(m_object, shared_from_this(), found);
}

ArrayPropertyReaderPtr CompoundPropertyReader::getArrayProperty(const std::string& name) {
  const PropertyNode* found = child(name);
  if (!found || !found->header.isArray()) return nullptr;
  return std::make_shared<ArrayPropertyReader>(m_object, shared_from_this(), found);
}

CompoundPropertyReaderPtr CompoundPropertyReader::getCompoundProperty(const std::string& name) {
  const PropertyNode* found = child(name);
  if (!found || !found->header.isCompound()) return nullptr;
  return std::make_shared<CompoundPropertyReader>(m_object, shared_from_this(), found);
}

// Chooses the reader class from the stored kind, so the caller can find the concrete type from the
// header. Anything neither compound nor scalar is treated as an array.
BasePropertyReaderPtr CompoundPropertyReader::getProperty(std::size_t index) {
  if (index >= m_node->children.size())
    Util::throwException("compound \"%s\": property %zu of %zu", getName().c_str(), index,
                         m_node->children.size());
  const PropertyNode* found = m_node->children[index];
  if (found->header.isCompound())
    return std::make_shared<CompoundPropertyReader>(m_object, shared_from_this(), found);
  if (found->header.isScalar())
    return std::make_shared<ScalarPropertyReader>(m_object, shared_from_this(), found);
  return std::make_shared<ArrayPropertyReader>(m_object, shared_from_this(), found);
}

// out must have room for one full value of the property's type, meaning extent PODs. storedIndex
// throws on an index outside the samples before the back end is asked.
void ScalarPropertyReader::getSample(index_t index, void* out) const {
  m_node->source->readScalarSample(*m_node, m_node->storedIndex(index), out);
}

// Repeated samples resolve to one stored sample: with a changed range of 2 to 4, samples 4 and 9
// both request stored sample 4 - 2 + 1 = 3.
void ArrayPropertyReader::getSample(index_t index, ArraySamplePtr& sample) const {
  sample = m_node->source->readArraySample(*m_node, m_node->storedIndex(index));
}

// The result is the back end's own answer on whether it filled in a key; a bad index still throws.
bool ArrayPropertyReader::getKey(index_t index, ArraySampleKey& key) const {
  return m_node->source->readArrayKey(*m_node, m_node->storedIndex(index), key);
}

// Asks the back end for the dimensions alone, without requesting the sample through
// readArraySample.
void ArrayPropertyReader::getDimensions(index_t index, Dimensions& dimensions) const {
  dimensions = m_node->source->readArrayDimensions(*m_node, m_node->storedIndex(index));
}

}  // namespace v11
}  // namespace Alembic::AbcCoreAbstract
