// PXML: the utility library's small XML reader, a flat table of tags in document
// order with parent links, leaf texts and attributes, and the installer's additions:
// look-ups by relative path, name and parent, attribute reading and writing,
// building a tree by path, and saving a tree as XML text.
#pragma once

#include <cstdint>
#include <cstdio>

#include "system/zutils/error_code.h"
#include "system/zutils/table.h"

class PStream;

struct PXMLAttribute {
  char* name = nullptr;
  char* value = nullptr;
};

// Attributes of one tag; names compare ignoring case, the last of equal names counts.
class PXMLAttributeList {
 public:
  // Doubling growth: one element may carry many thousands of attributes.
  PXMLAttributeList() : entries(0), pool_(0) {}
  ~PXMLAttributeList();
  PXMLAttributeList(const PXMLAttributeList&) = delete;
  PXMLAttributeList& operator=(const PXMLAttributeList&) = delete;

  void append(const char* name, const char* value);
  // A copy owned by the list (null stays null).
  char* keep(const char* text);

  ZE::Table<PXMLAttribute> entries;

 private:
  ZE::Table<char*> pool_;
};

struct PXMLTag {
  PXMLAttributeList* attributes = nullptr;
  char* text = nullptr;
  char* name = nullptr;
  int32_t index = 0;
  int32_t parent = -1;
  int32_t textLength = 0;
};

class PXML {
 public:
  // Parser checks, all set by the installer (127).
  static constexpr uint32_t kNoNestedOpen = 0x01;
  static constexpr uint32_t kMatchClosing = 0x02;
  static constexpr uint32_t kClosedAtEof = 0x04;
  static constexpr uint32_t kSingleRoot = 0x08;
  static constexpr uint32_t kRootClosed = 0x10;
  static constexpr uint32_t kTagNameChars = 0x20;
  static constexpr uint32_t kAttributeNameChars = 0x40;

  PXML() : tags(-1) {}
  virtual ~PXML() { destroy(); }
  virtual int reserved() { return 0; }
  PXML(const PXML&) = delete;
  PXML& operator=(const PXML&) = delete;

  ZUtils::ErrorCode ParseFileStrict(const char* path, uint32_t flags);
  ZUtils::ErrorCode ParseAndInsertStreamStrict(PStream& stream, int32_t parent, uint32_t flags);
  // Parses a text of the given length (no terminator needed) under a parent.
  ZUtils::ErrorCode parseText(const char* text, int64_t length, int32_t parent, uint32_t flags);
  void destroy();

  int32_t count() const { return tags.count(); }
  const PXMLTag& tag(int32_t i) const { return tags[i]; }

  int32_t findChild(int32_t parent, const char* name, int32_t start) const;
  int32_t findPath(const char* path, int32_t start, ZE::Table<int32_t>* found) const;
  int32_t findRelativePath(int32_t start, const char* path) const;
  int32_t findNextByName(const char* name, int32_t start) const;
  int listChildren(int32_t parent, ZE::Table<int32_t>& out) const;
  const char* getAttribute(int32_t index, const char* name) const;
  int setAttribute(int32_t index, const char* name, const char* value);
  int32_t addTag(int32_t parent, const char* path, const char* text, uint8_t alwaysAdd);
  // 0, 1 when a write failed, -1 when the file cannot be created.
  int saveFile(const char* path) const;
  int writeTag(int32_t index, FILE* file, int depth) const;
  int writeTag(int32_t index, PStream* stream, int depth) const;

  static int64_t decodeEntities(char* destination, int64_t size, const char* source, int64_t length);

  ZE::Table<PXMLTag> tags;

 private:
  int writeTagTo(int32_t index, FILE* file, PStream* stream, int depth) const;
};

int64_t escapeXmlText(char* destination, int64_t size, const char* source, int64_t length);
// true on failure.
bool writeFormatted(FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool writeFormatted(PStream* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
