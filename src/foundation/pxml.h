#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/error_code.h"
#include "foundation/table.h"

class PStream;

struct PXMLAttribute {
  const char* name;
  const char* value;
};

// The attributes of one tag. Names and values live in a small string pool of
// 256-byte chunks, so a tag with many short attributes costs few allocations.
class PXMLAttributeList {
 public:
  PXMLAttributeList() = default;
  ~PXMLAttributeList();
  PXMLAttributeList(const PXMLAttributeList&) = delete;
  PXMLAttributeList& operator=(const PXMLAttributeList&) = delete;

  // Stores a copy of the name and the value; false when memory runs out.
  bool add(const char* name, std::size_t nameLength, const char* value, std::size_t valueLength);

  int32_t count() const { return entries_.count(); }
  const PXMLAttribute& operator[](int32_t i) const { return entries_.items()[i]; }
  // The value of the first attribute with that name, null when there is none.
  const char* find(const char* name) const;

 private:
  char* store(const char* text, std::size_t length);

  ZE::Table<PXMLAttribute, 20> entries_;
  ZE::Table<char*, 8> chunks_;
  std::size_t fill_ = 0;  // bytes used in the last chunk
};

struct PXMLTag {
  PXMLAttributeList* attributes;  // null when the tag has none
  char* text;                     // decoded leaf text, null when the tag received none
  char* name;
  int32_t index;
  int32_t parent;      // -1 at the top level
  int32_t textLength;  // decoded characters; 1 for a self-closing tag's empty text
};

// A small XML reader: one forward scan into a flat table of tags with parent
// links. Lenient by default; each flag turns on one strictness check.
class PXML {
 public:
  enum Flags : uint32_t {
    kNoNestedOpening = 0x01,    // '<' inside a tag
    kMatchClosingName = 0x02,   // closing name against the last opened tag
    kNoEofInTag = 0x04,         // text ending inside a tag
    kSingleRoot = 0x08,         // a second top-level tag
    kRootClosed = 0x10,         // text ending with a tag still open
    kStrictTagNames = 0x20,     // punctuation in tag names
    kStrictAttribNames = 0x40,  // punctuation in attribute names
  };

  PXML() = default;
  virtual ~PXML();
  virtual int32_t options() const { return 0; }
  PXML(const PXML&) = delete;
  PXML& operator=(const PXML&) = delete;

  ZUtils::ErrorCode ParseFileStrict(const char* path, uint32_t flags);
  // Reads the whole stream and inserts its tags under parent (-1 for the top level).
  ZUtils::ErrorCode ParseAndInsertStreamStrict(PStream& stream, int32_t parent, uint32_t flags);
  // Parses a text of length bytes; the text need not be terminated.
  ZUtils::ErrorCode parseText(const char* text, std::size_t length, int32_t parent, uint32_t flags);

  int32_t findChild(int32_t parent, const char* name, int32_t start) const;
  int32_t findPath(const char* path, int32_t start, ZE::Table<int32_t, -1>* indices = nullptr) const;

  // Replaces the five predefined entities; any other '&' stays as it is.
  // Writes at most destinationSize - 1 characters and a terminator.
  static std::size_t decodeEntities(char* destination, std::size_t destinationSize, const char* source,
                                    std::size_t sourceLength);

  int32_t tagCount() const { return tags_.count(); }
  const PXMLTag& tag(int32_t i) const { return tags_.items()[i]; }
  void clear();

 private:
  friend class PXMLParser;
  ZE::Table<PXMLTag, -1> tags_;
};
