/*
 * Opens objects of an archive by name, step by step from a parent, and puts the source object in
 * place of a child that is an instance. The child constructor does the work: it finds the reader,
 * builds the path from the parent's path as reached, inherits the list of open sources and lets
 * resolveInstance() redirect the reader. Later calls for children, properties and digests go to
 * m_object, so they see the source, while m_header keeps the instance's name and path. Errors
 * while opening go to m_errorHandler, whose policy decides whether they throw.
 */
#include "import/alembic/format/abc/i_object.h"

#include "import/alembic/format/abc/i_compound_property.h"
#include "import/alembic/format/core/exception.h"

namespace Alembic::Abc {
inline namespace v11 {

namespace {

// A static object, so getChildHeader(index) can return a reference that stays valid when it has no
// header to give.
const AbcA::ObjectHeader& emptyObjectHeader() {
  static const AbcA::ObjectHeader header;
  return header;
}

const char kInstanceSource[] = ".instanceSource";

bool hasInstanceSource(const AbcA::ObjectReaderPtr& object) {
  return object->getProperties()->getPropertyHeader(kInstanceSource) != nullptr;
}

std::string readInstanceSource(const AbcA::ObjectReaderPtr& object) {
  AbcA::ScalarPropertyReaderPtr property = object->getProperties()->getScalarProperty(kInstanceSource);
  if (!property || property->getDataType() != AbcA::DataType(Util::kStringPOD, 1) ||
      property->getNumSamples() == 0)
    Util::throwException("object \"%s\": its instance source is not one string",
                         object->getFullName().c_str());
  std::string source;
  property->getSample(0, &source);
  return source;
}

// Walks the stored readers from the top and gives null once a step finds no child. Empty segments
// are skipped, so "/a/b" opens "a" and then "b", and "/" yields the top itself.
AbcA::ObjectReaderPtr findObject(const AbcA::ArchiveReaderPtr& archive, const std::string& path) {
  AbcA::ObjectReaderPtr object = archive->getTop();
  std::size_t start = 0;
  while (object && start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) object = object->getChild(path.substr(start, end - start));
    start = end + 1;
  }
  return object;
}

// The added slash makes the comparison end at a whole name: "/a" holds "/a/self" but not "/ab".
bool isSelfOrAncestor(const std::string& ancestor, const std::string& path) {
  if (ancestor.empty() || ancestor == "/") return true;
  return path == ancestor || path.compare(0, ancestor.size() + 1, ancestor + "/") == 0;
}

}  // namespace

// Takes the reader as it is: an instance is not resolved here, and a null reader gives an invalid
// object without an error.
IObject::IObject(AbcA::ObjectReaderPtr object, WrapExistingFlag, const Argument& a0)
    : Base(GetErrorHandlerPolicy(ErrorHandler::kThrowPolicy, a0)), m_object(std::move(object)) {
  if (m_object) m_header = m_object->getHeader();
}

IObject::IObject(const IObject& parent, const std::string& childName, const Argument& a0)
    : Base(GetErrorHandlerPolicy(parent.getErrorHandler().getPolicy(), a0)) {
  try {
    if (!parent.m_object) Util::throwException("no parent object for child \"%s\"", childName.c_str());
    m_object = parent.m_object->getChild(childName);
    if (!m_object)
      Util::throwException("object \"%s\" has no child \"%s\"", parent.getFullName().c_str(),
                           childName.c_str());
    const std::string& parentPath = parent.getFullName();
    // Built from the parent's path as reached, since below an instance the reader's own path names
    // the source. Parent "/copies/copy" and child "leaf" give "/copies/copy/leaf"; for the top,
    // "/" must not be followed by a second slash.
    m_header =
        AbcA::ObjectHeader(childName, parentPath == "/" ? "/" + childName : parentPath + "/" + childName,
                           m_object->getMetaData());
    m_instanceDescendant = parent.isInstanceRoot() || parent.isInstanceDescendant();
    m_parent = std::make_shared<const IObject>(parent);
    m_openSources = parent.m_openSources;
    resolveInstance(parent);
  } catch (...) {
    // Under a policy that does not throw the constructor still completes, so both readers are
    // cleared to leave the object invalid.
    m_object.reset();
    m_instanceObject.reset();
    m_errorHandler.handleCurrentException("IObject::IObject()");
  }
}

void IObject::resolveInstance(const IObject& parent) {
  if (!hasInstanceSource(m_object)) return;
  std::string source = readInstanceSource(m_object);
  // Catches loops that run through several objects; the ancestor check after it catches a source
  // that holds the instance itself.
  for (const OpenSource* open = m_openSources.get(); open; open = open->outer.get())
    if (open->path == source)
      Util::throwException("instance \"%s\" opens its source \"%s\" again", m_header.getFullName().c_str(),
                         source.c_str());
  if (isSelfOrAncestor(source, m_object->getFullName()))
    Util::throwException("instance \"%s\" of \"%s\", which holds it", m_header.getFullName().c_str(),
                         source.c_str());
  AbcA::ObjectReaderPtr target = findObject(m_object->getArchive(), source);
  if (!target)
    Util::throwException("instance \"%s\": source \"%s\" not found", m_header.getFullName().c_str(),
                         source.c_str());
  // State changes only once the checks have passed. m_object must move to m_instanceObject before
  // the target replaces it, and the metadata is read last, from the source.
  m_openSources = std::make_shared<const OpenSource>(OpenSource{source, std::move(m_openSources)});
  m_instanceDescendant = true;
  m_instanceObject = std::move(m_object);
  m_object = std::move(target);
  m_instanceSourcePath = std::move(source);
  m_header.setMetaData(m_object->getMetaData());
}

IArchive IObject::getArchive() const {
  if (!m_object) return IArchive();
  return IArchive(m_object->getArchive(), m_errorHandler.getPolicy());
}

IObject IObject::getParent() const {
  // The stored parent comes first, because below an instance the reader's parent lies in the
  // source: for "/copies/copy/leaf" it would be "/group".
  if (m_parent) return *m_parent;
  if (!m_object || !m_object->getParent()) return IObject();
  return IObject(m_object->getParent(), kWrapExisting, m_errorHandler.getPolicy());
}

std::size_t IObject::getNumChildren() const {
  return m_object ? m_object->getNumChildren() : 0;
}

const AbcA::ObjectHeader& IObject::getChildHeader(std::size_t index) const {
  try {
    if (m_object) return m_object->getChildHeader(index);
  } catch (...) {
    m_errorHandler.handleCurrentException("IObject::getChildHeader()");
  }
  return emptyObjectHeader();
}

const AbcA::ObjectHeader* IObject::getChildHeader(const std::string& name) const {
  return m_object ? m_object->getChildHeader(name) : nullptr;
}

IObject IObject::getChild(std::size_t index) const {
  if (!m_object || index >= m_object->getNumChildren()) {
    m_errorHandler.handleError("IObject::getChild()", "child index out of range");
    return IObject();
  }
  return IObject(*this, m_object->getChildHeader(index).getName());
}

IObject IObject::getChild(const std::string& name) const {
  return IObject(*this, name);
}

ICompoundProperty IObject::getProperties() const {
  if (!m_object) return ICompoundProperty();
  return ICompoundProperty(m_object->getProperties(), kWrapExisting, m_errorHandler.getPolicy());
}

bool IObject::isChildInstance(std::size_t index) const {
  if (!m_object || index >= m_object->getNumChildren()) return false;
  return hasInstanceSource(m_object->getChild(index));
}

bool IObject::isChildInstance(const std::string& name) const {
  if (!m_object) return false;
  AbcA::ObjectReaderPtr child = m_object->getChild(name);
  return child && hasInstanceSource(child);
}

bool IObject::getPropertiesHash(Util::Digest& digest) const {
  return m_object && m_object->getPropertiesHash(digest);
}

bool IObject::getChildrenHash(Util::Digest& digest) const {
  return m_object && m_object->getChildrenHash(digest);
}

// Leaves m_errorHandler alone, so the policy and a logged error outlast the reset.
void IObject::reset() {
  m_object.reset();
  m_instanceObject.reset();
  m_header = AbcA::ObjectHeader();
  m_instanceSourcePath.clear();
  m_instanceDescendant = false;
  m_parent.reset();
  m_openSources.reset();
}

}  // namespace v11
}  // namespace Alembic::Abc
