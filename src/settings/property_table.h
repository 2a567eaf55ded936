// The metadata of every AppProps and SceneProps property and of every member of a
// document's settings sections, generated from property_table.tsv with the classes
// themselves, so that documents, persistence, tests and tools walk one list.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace settings {

enum class PropertyType { Bool, Int, Float, Double, LongLong, Color, Size, String };

struct PropertyInfo {
  const char* className;  // "AppProps" or "SceneProps"
  int number;             // position among the class's own properties
  const char* name;       // the property's name, its key everywhere
  PropertyType type;
  const char* typeName;     // the C++ type as declared ("qlonglong", "QColor", ...)
  const char* initialText;  // the value after construction, as the table writes it
  bool ini;                 // the main window keeps it in prosket.ini
  const char* title;        // untranslated display title, "" for none
  int document;             // index into documentTable() of the member that writes it, -1
};

// How a document member is written in JSON.
enum class JsonKind { Flag, Integer, Number, Colour, Vec3, Transform, String };

enum class DocumentWrite {
  Always,            // in every document and in the defaults document
  Document,          // in documents, never in the defaults document
  DocumentNonEmpty,  // in documents, and only when the value is not empty
  Never,             // read from older files only
};

// Members that carry something other than a property.
enum class DocumentSpecial {
  None,
  ViewTransform,
  ViewRollAngle,
  AnimCurrentTime,
  AnimPlaybackSpeed,
  Version
};

struct DocumentMember {
  const char* section;  // object path below the root ("camera/dof"), "" for the root
  const char* key;
  JsonKind kind;
  DocumentWrite write;
  bool read;
  int property;  // index into propertyTable(), -1 for a special member
  DocumentSpecial special;
  const char* builtinDefault;  // the built-in defaults document's text, nullptr for none
};

// Every property: AppProps in number order, then SceneProps.
std::span<const PropertyInfo> propertyTable();
// One class's properties in number order; empty for an unknown class.
std::span<const PropertyInfo> propertyTable(std::string_view className);
// The document members in the order the writer emits them.
std::span<const DocumentMember> documentTable();

// The property of that name in either class, or nullptr.
const PropertyInfo* findProperty(std::string_view name);
// The member that writes a property, or nullptr when documents do not carry it.
const DocumentMember* documentMemberOf(const PropertyInfo& property);
// The property a member carries, or nullptr for a special member.
const PropertyInfo* propertyOf(const DocumentMember& member);
// "section/key", or the key alone for a member of the root.
std::string memberPath(const DocumentMember& member);

namespace detail {
// The generated rows behind the functions above.
std::span<const PropertyInfo> propertyRows();
std::span<const DocumentMember> documentRows();
}  // namespace detail

}  // namespace settings
