#pragma once

// An object of an archive, as reached from the top. An object that is an instance
// stands for its source object (whose properties and children it shows) under its own
// name and path; objects below it take their full names from that path.

#include <memory>
#include <string>
#include <vector>

#include "import/alembic/format/abc/i_archive.h"

namespace Alembic::Abc {
inline namespace v11 {

class ICompoundProperty;

class IObject : public Base {
 public:
  IObject() = default;
  IObject(AbcA::ObjectReaderPtr object, WrapExistingFlag, const Argument& a0 = Argument());
  // The child of that name; an invalid object (or a throw, by policy) when absent.
  IObject(const IObject& parent, const std::string& childName, const Argument& a0 = Argument());

  const AbcA::ObjectHeader& getHeader() const { return m_header; }
  const std::string& getName() const { return m_header.getName(); }
  const std::string& getFullName() const { return m_header.getFullName(); }
  const AbcA::MetaData& getMetaData() const { return m_header.getMetaData(); }
  IArchive getArchive() const;
  IObject getParent() const;

  std::size_t getNumChildren() const;
  // As stored (an instance child shows its own header, not its source's).
  const AbcA::ObjectHeader& getChildHeader(std::size_t index) const;
  const AbcA::ObjectHeader* getChildHeader(const std::string& name) const;
  IObject getChild(std::size_t index) const;
  IObject getChild(const std::string& name) const;
  ICompoundProperty getProperties() const;

  bool isInstanceRoot() const { return m_instanceObject != nullptr; }
  // True on an instance root and on every object below one.
  bool isInstanceDescendant() const { return m_instanceDescendant; }
  const std::string& instanceSourcePath() const { return m_instanceSourcePath; }
  bool isChildInstance(std::size_t index) const;
  bool isChildInstance(const std::string& name) const;

  // False when the archive keeps no digests.
  bool getPropertiesHash(Util::Digest& digest) const;
  bool getChildrenHash(Util::Digest& digest) const;

  // The reader of the object whose data this one shows (the source, for an instance).
  AbcA::ObjectReaderPtr getPtr() const { return m_object; }
  AbcA::ObjectReaderPtr getInstancePtr() const { return m_instanceObject; }
  bool valid() const { return m_object != nullptr && m_errorHandler.valid(); }
  explicit operator bool() const { return valid(); }
  void reset();

 private:
  void resolveInstance(const IObject& parent);

  AbcA::ObjectReaderPtr m_object;
  AbcA::ObjectReaderPtr m_instanceObject;  // the instance's own reader, for an instance root
  AbcA::ObjectHeader m_header;             // name and path as reached; the shown object's metadata
  std::string m_instanceSourcePath;
  bool m_instanceDescendant = false;
  std::shared_ptr<const IObject> m_parent;
  // Instance sources opened on the way here, innermost first; opening one again would
  // never end. Shared with the objects below, so a deep chain keeps one entry per level.
  struct OpenSource {
    std::string path;
    std::shared_ptr<const OpenSource> outer;
  };
  std::shared_ptr<const OpenSource> m_openSources;
};

}  // namespace v11
}  // namespace Alembic::Abc
