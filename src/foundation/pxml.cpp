/*
 * Reads XML text into one flat table of tags, where a tag names its parent by index, and looks
 * tags up by name or path. A file is opened as a stream, the stream is read whole into a buffer,
 * and PXMLParser scans the buffer once, tracking the tag now open and the one opened last. Names,
 * texts and attribute lists are heap blocks that belong to the table until clear(). The flags
 * choose which malformed input stops the scan. Tags inserted before an error stay in the table.
 */
#include "foundation/pxml.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "foundation/exception_msg.h"
#include "foundation/pdyn_buf.h"
#include "foundation/pfile_stream.h"

using ZUtils::ErrorCode;

namespace {

// Size of a shared string block in an attribute list. A string of 255 characters plus its
// terminator still fits one.
constexpr std::size_t kChunkSize = 256;

// Tables throw when they cannot grow; the reader reports that as an error record.
template <class T, int Step>
bool growTable(ZE::Table<T, Step>& table, int n) {
  try {
    table.setCount(n);
    return true;
  } catch (const ZUtils::ExceptionMsg&) {
    return false;
  }
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Printable ASCII punctuation other than the four that XML names allow.
bool isForbiddenPunctuation(char c) {
  // Compared as unsigned, because bytes from 0x80 up may be negative as char. They land above 0x7e
  // here, so the bytes of UTF-8 letters pass as name characters.
  unsigned char u = static_cast<unsigned char>(c);
  if (u < 0x21 || u > 0x7e) return false;
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return false;
  return c != '-' && c != '.' && c != ':' && c != '_';
}

// Digits, '-' and '.' may follow but not lead: "a-1" passes, "1a" and "-a" fail.
bool isValidName(const char* name, std::size_t length) {
  if (length == 0) return false;
  char first = name[0];
  if (first == '-' || first == '.' || (first >= '0' && first <= '9')) return false;
  for (std::size_t i = 0; i < length; ++i)
    if (isForbiddenPunctuation(name[i])) return false;
  return true;
}

// A piece of the text being parsed. It is not terminated, so it is printed with "%.*s", and it is
// valid just as long as that text.
struct Span {
  const char* begin;
  std::size_t length;
};

// Blank input comes back with length 0; begin must not be read then.
Span trim(const char* begin, std::size_t length) {
  while (length && isBlank(*begin)) ++begin, --length;
  while (length && isBlank(begin[length - 1])) --length;
  return {begin, length};
}

// An empty text still gives a block holding the terminator. Null therefore means out of memory,
// never an empty string.
char* copyToHeap(const char* text, std::size_t length) {
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (!copy) return nullptr;
  if (length) std::memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

char* decodeToHeap(const char* text, std::size_t length, std::size_t& decodedLength) {
  char* decoded = static_cast<char*>(std::malloc(length + 1));
  if (!decoded) return nullptr;
  // Decoding cannot lengthen a text, as an entity of 4 or more characters becomes one, so length +
  // 1 bytes suffice. decodedLength is set on success alone.
  decodedLength = PXML::decodeEntities(decoded, length + 1, text, length);
  return decoded;
}

ErrorCode outOfMemory() {
  ErrorCode error;
  ErrorCode::make(error, nullptr, -1, "Out of memory");
  return error;
}

}  // namespace

PXMLAttributeList::~PXMLAttributeList() {
  // The entries point into these blocks and have nothing of their own to free.
  for (int32_t i = 0; i < chunks_.count(); ++i) std::free(chunks_.items()[i]);
  chunks_.free();
  entries_.free();
}

// Copies a string into the list and returns its lasting address: the blocks themselves are not
// moved or resized later, just the table of pointers to them grows. Null means out of memory.
char* PXMLAttributeList::store(const char* text, std::size_t length) {
  std::size_t bytes = length + 1;
  char* place = nullptr;
  if (bytes > kChunkSize) {
    // A long string gets a block of its own, kept before the current chunk.
    place = static_cast<char*>(std::malloc(bytes));
    if (!place) return nullptr;
    int32_t n = chunks_.count();
    if (!growTable(chunks_, n + 1)) {
      std::free(place);
      return nullptr;
    }
    // fill_ describes the last block in the table, so the chunk being filled has to stay last. A
    // long string L added to the single chunk A gives the order L, A.
    if (n > 0) {
      chunks_.items()[n] = chunks_.items()[n - 1];
      chunks_.items()[n - 1] = place;
    } else {
      chunks_.items()[0] = place;
      fill_ = kChunkSize;  // no room: the next short string opens a chunk
    }
  } else {
    // The test means "more than the room left". With fill_ at 250, a string of 6 bytes still fits
    // and one of 7 opens a new chunk. With fill_ at 256 even an empty string, which needs 1 byte,
    // opens one.
    if (chunks_.count() == 0 || bytes >= kChunkSize - fill_ + 1) {
      char* chunk = static_cast<char*>(std::malloc(kChunkSize));
      if (!chunk) return nullptr;
      int32_t n = chunks_.count();
      if (!growTable(chunks_, n + 1)) {
        // No table entry refers to the chunk yet, so it has to be released here.
        std::free(chunk);
        return nullptr;
      }
      chunks_.items()[n] = chunk;
      fill_ = 0;
    }
    place = chunks_.items()[chunks_.count() - 1] + fill_;
    fill_ += bytes;
  }
  std::memcpy(place, text, length);
  place[length] = 0;
  return place;
}

// Strings stored before a failure remain in their chunk and go with the list; the entry itself is
// added last, so no half-filled pair can be found. Names are not checked for duplicates.
bool PXMLAttributeList::add(const char* name, std::size_t nameLength, const char* value,
                            std::size_t valueLength) {
  char* storedName = store(name, nameLength);
  char* storedValue = storedName ? store(value, valueLength) : nullptr;
  if (!storedValue) return false;
  int32_t n = entries_.count();
  if (!growTable(entries_, n + 1)) return false;
  entries_.items()[n] = {storedName, storedValue};
  return true;
}

// Case-sensitive; among entries of the same name the first one added wins.
const char* PXMLAttributeList::find(const char* name) const {
  for (int32_t i = 0; i < entries_.count(); ++i)
    if (std::strcmp(entries_.items()[i].name, name) == 0) return entries_.items()[i].value;
  return nullptr;
}

// The scan of one text, inserting tags into a reader.
class PXMLParser {
 public:
  // Refers to the reader's table and to the caller's text without copying, so both must outlive
  // the parser.
  PXMLParser(PXML& xml, const char* text, std::size_t length, int32_t parent, uint32_t flags)
      : tags_(xml.tags_), text_(text), length_(length), parent_(parent), flags_(flags) {}

  ErrorCode run();

 private:
  // A miss gives length_, not a special value, so callers test for the end with one comparison.
  std::size_t find(char c, std::size_t from) const {
    if (from >= length_) return length_;
    const void* hit = std::memchr(text_ + from, c, length_ - from);
    return hit ? static_cast<const char*>(hit) - text_ : length_;
  }
  bool startsWith(std::size_t at, const char* prefix) const {
    std::size_t n = std::strlen(prefix);
    // The length is checked first, so a prefix cut off by the end of the text is not compared
    // beyond it.
    return at + n <= length_ && std::memcmp(text_ + at, prefix, n) == 0;
  }
  const char* tagName(int32_t index) const { return tags_.items()[index].name; }

  ErrorCode endOfText() const;
  ErrorCode openTag(std::size_t lt, std::size_t gt);
  ErrorCode closeTag(std::size_t gt, Span content, Span pending);
  ErrorCode parseContent(Span content, PXMLTag& tag);

  ZE::Table<PXMLTag, -1>& tags_;
  const char* text_;
  std::size_t length_;
  int32_t parent_;
  uint32_t flags_;
  // Index of the tag now open; run() starts it at parent_, and -1 is the top level.
  int32_t current_ = -1;
  // Index of the tag this scan inserted last, -1 before the first. While its text is null, it has
  // been neither closed nor self-closed.
  int32_t lastOpened_ = -1;
};

// Reaching the end is a success unless kRootClosed is set and a tag opened in this scan is still
// open. With no parent the message names tag 0, which must exist, because current_ can differ from
// -1 only after an insertion.
ErrorCode PXMLParser::endOfText() const {
  ErrorCode error;
  if ((flags_ & PXML::kRootClosed) && current_ != parent_) {
    int32_t named = parent_ >= 0 ? parent_ : 0;
    ErrorCode::make(error, nullptr, 1, "Root tag (<%s>) never closed", tagName(named));
  }
  return error;
}

ErrorCode PXMLParser::run() {
  current_ = parent_;
  std::size_t pos = 0;
  while (true) {
    std::size_t lt = find('<', pos);
    if (lt >= length_) return endOfText();
    // The characters since the previous tag, comment or instruction. They are used just when a
    // closing tag follows; an opening tag, comment or instruction drops them.
    Span pending{text_ + pos, lt - pos};

    if (startsWith(lt, "<!--")) {
      std::size_t end = lt + 4;
      while (true) {
        // Starts right behind the opening. At that first position the dash before belongs to the
        // opening itself, hence the exception for lt + 4, which lets an empty comment end at once.
        end = find('-', end);
        if (end >= length_) return endOfText();
        // "--->" does not end a comment: the dashes must not follow a third one.
        if (startsWith(end, "-->") && (end == lt + 4 || text_[end - 1] != '-')) break;
        ++end;
      }
      pos = end + 3;
      continue;
    }
    if (startsWith(lt, "<?")) {
      // Skip the whole instruction; its text must not become a tag's text.
      pos = find('>', lt + 2) + 1;
      // Without a '>' find gives length_, and pos becomes length_ + 1. A '>' as the last byte
      // gives exactly length_, and the next round ends the scan.
      if (pos > length_) return endOfText();
      continue;
    }

    std::size_t gt = find('>', lt + 1);
    if (flags_ & PXML::kNoNestedOpening) {
      std::size_t inner = find('<', lt + 1);
      // Another '<' before the '>' means a tag starts inside this one. Without a '>' gt is
      // length_, so a later '<' is reported here, ahead of the check for the end of the text.
      if (inner < gt) {
        ErrorCode error;
        if (lastOpened_ < 0)
          ErrorCode::make(error, nullptr, 1, "Opening tag at byte %d before root tag is closed",
                          static_cast<int>(inner));
        else
          ErrorCode::make(error, nullptr, 1, "Opening tag at byte %d before previous tag (<%s>) is closed",
                          static_cast<int>(inner), tagName(lastOpened_));
        return error;
      }
    }
    if (gt >= length_ && (flags_ & PXML::kNoEofInTag)) {
      ErrorCode error;
      if (lastOpened_ < 0)
        ErrorCode::make(error, nullptr, 1, "Reached EOF before closing root tag");
      else
        ErrorCode::make(error, nullptr, 1, "Reached EOF before closing tag <%s>", tagName(lastOpened_));
      return error;
    }

    bool closing = lt + 1 < length_ && text_[lt + 1] == '/';
    ErrorCode error;
    if (closing) {
      Span content = trim(text_ + lt + 1, gt - lt - 1);
      error = closeTag(gt, content, pending);
    } else {
      error = openTag(lt, gt);
    }
    if (error) return error;
    // An unfinished tag that the flags let through has gt at length_; it has been handled with the
    // text up to the end, and the scan stops here.
    pos = gt + 1;
    if (pos > length_) return endOfText();
  }
}

ErrorCode PXMLParser::openTag(std::size_t lt, std::size_t gt) {
  Span content = trim(text_ + lt + 1, gt - lt - 1);
  ErrorCode error;
  // Back at the top level after a tag was inserted means the first root is complete, so this tag
  // would be a second one. Under a parent of 0 or more current_ does not return to -1, and the
  // check stays silent.
  if ((flags_ & PXML::kSingleRoot) && lastOpened_ >= 0 && current_ == -1) {
    ErrorCode::make(error, nullptr, -1, "Multiple root tags: <%s> and then <%.*s> at byte %d", tagName(0),
                    static_cast<int>(content.length), content.begin, static_cast<int>(lt + 1));
    return error;
  }
  // Zeroed, so the failure paths can release name and attributes whether or not they were set. The
  // local tag owns both until it is copied into the table.
  PXMLTag tag{};
  error = parseContent(content, tag);
  if (error) {
    if (current_ >= 0) {
      // Adds an outer record naming the parent and repeats the inner code on it, so the code seen
      // from outside stays the same. Top-level tags have no parent to name.
      ErrorCode inner = std::move(error);
      ErrorCode::wrap(error, inner, nullptr, ErrorCode::codeAt(inner, 0), "Tag parent: %s (%d)",
                      tagName(current_), current_);
    }
    delete tag.attributes;
    std::free(tag.name);
    return error;
  }
  // Tags are appended in the order they open, so a parent has a lower index than its children.
  int32_t index = tags_.count();
  if (!growTable(tags_, index + 1)) {
    delete tag.attributes;
    std::free(tag.name);
    return outOfMemory();
  }
  tag.parent = current_;
  tag.index = index;
  tag.textLength = 0;
  bool selfClosing = gt > lt + 1 && gt <= length_ && text_[gt - 1] == '/';
  if (selfClosing) {
    // A text that is not null marks this tag as done, so the next closing tag, which belongs to an
    // outer tag, leaves it alone.
    tag.text = copyToHeap("", 0);
    tag.textLength = 1;
  }
  tags_.items()[index] = tag;
  lastOpened_ = index;
  // A self-closed tag takes no children, so the tag around it stays open.
  current_ = selfClosing ? tag.parent : index;
  return error;
}

ErrorCode PXMLParser::closeTag(std::size_t gt, Span content, Span pending) {
  ErrorCode error;
  // Text goes to a tag closed before another one was opened. If a holds b and b holds "x", closing
  // b stores "x"; closing a finds b, still the last opened, with its text set and just climbs, so
  // the text of a stays null.
  if (lastOpened_ >= 0 && tags_.items()[lastOpened_].text == nullptr) {
    PXMLTag& last = tags_.items()[lastOpened_];
    if (flags_ & PXML::kMatchClosingName) {
      // Skips the leading '/', which run() has already seen, so the length is at least 1.
      Span name = trim(content.begin + 1, content.length - 1);
      if (strnlen(last.name, name.length) < name.length ||
          std::strncmp(name.begin, last.name, name.length) != 0) {
        ErrorCode::make(error, nullptr, 1,
                        "Closing tag (</%.*s>) at byte %d doesn't match last opening tag (<%s>)",
                        static_cast<int>(name.length), name.begin, static_cast<int>(gt), last.name);
        return error;
      }
    }
    Span text = trim(pending.begin, pending.length);
    std::size_t decodedLength = 0;
    last.text = decodeToHeap(text.begin, text.length, decodedLength);
    if (!last.text) return outOfMemory();
    last.textLength = static_cast<int32_t>(decodedLength);
  }
  // Never climb above the tag the text is inserted under.
  if (current_ >= 0 && current_ != parent_) current_ = tags_.items()[current_].parent;
  return error;
}

// Splits the inside of a tag into a name and quoted attributes: a x="1" y='2' gives the name a and
// two entries. On an error whatever was allocated stays in tag for openTag to release. A missing
// opening quote gives code -2, a missing closing one -3.
ErrorCode PXMLParser::parseContent(Span content, PXMLTag& tag) {
  ErrorCode error;
  const char* p = content.begin;
  const char* end = content.begin + content.length;
  const char* nameEnd = p;
  while (nameEnd < end && !isBlank(*nameEnd) && *nameEnd != '/') ++nameEnd;
  std::size_t nameLength = nameEnd - p;
  // The content is already trimmed, so this means an empty tag.
  if (nameLength == 0) {
    ErrorCode::make(error, nullptr, -1, "Invalid tag name - no name or leading whitespace");
    return error;
  }
  if ((flags_ & PXML::kStrictTagNames) && !isValidName(p, nameLength)) {
    ErrorCode::make(error, nullptr, -1, "Invalid characters in tagname: %.*s", static_cast<int>(nameLength),
                    p);
    return error;
  }
  tag.name = copyToHeap(p, nameLength);
  if (!tag.name) return outOfMemory();

  p = nameEnd;
  while (true) {
    while (p < end && (isBlank(*p) || *p == '/')) ++p;
    // The way out on success. The slash of a self-closing tag was skipped just before, so it is
    // not taken for an attribute.
    if (p >= end) return error;
    const char* attrib = p;
    while (p < end && !isBlank(*p) && *p != '=') ++p;
    // The name ran to the end without a '=' or a blank, as a bare last word does: the content "a
    // checked" stops here.
    if (p >= end) {
      ErrorCode::make(error, nullptr, -1, "Invalid attrib name - length overrun (not possible?)");
      return error;
    }
    std::size_t attribLength = p - attrib;
    if ((flags_ & PXML::kStrictAttribNames) && !isValidName(attrib, attribLength)) {
      ErrorCode::make(error, nullptr, -1, "Invalid attrib name - invalid characters: %.*s",
                      static_cast<int>(attribLength), attrib);
      return error;
    }
    while (p < end && *p != '"' && *p != '\'') ++p;
    if (p >= end) {
      ErrorCode::make(error, nullptr, -2, "Missing opening quotation for attribute: %.*s",
                      static_cast<int>(attribLength), attrib);
      return error;
    }
    // Just the quote that opened the value ends it, so the other kind may stand inside.
    char quote = *p++;
    const char* value = p;
    while (p < end && *p != quote) ++p;
    if (p >= end) {
      ErrorCode::make(error, nullptr, -3, "Missing closing quotation for attribute: %.*s",
                      static_cast<int>(attribLength), attrib);
      return error;
    }
    std::size_t decodedLength = 0;
    // A temporary copy: add() stores the decoded text in the list's own blocks, so this one is
    // freed whether or not add() succeeds.
    char* decoded = decodeToHeap(value, p - value, decodedLength);
    if (!decoded) return outOfMemory();
    // Created with the first attribute; a tag without attributes keeps a null list, so readers
    // must check for it.
    if (!tag.attributes) tag.attributes = new (std::nothrow) PXMLAttributeList;
    bool added = tag.attributes && tag.attributes->add(attrib, attribLength, decoded, decodedLength);
    std::free(decoded);
    if (!added) return outOfMemory();
    ++p;
  }
}

PXML::~PXML() {
  clear();
}

// Releases what the tags point to before the table, which holds them as plain values. Indices and
// pointers obtained earlier are invalid afterwards.
void PXML::clear() {
  for (int32_t i = 0; i < tags_.count(); ++i) {
    delete tags_.items()[i].attributes;
    std::free(tags_.items()[i].text);
    std::free(tags_.items()[i].name);
  }
  tags_.free();
}

// Appends to the tags already present. parent -1 inserts at the top level; otherwise it must be
// the index of an existing tag.
ErrorCode PXML::parseText(const char* text, std::size_t length, int32_t parent, uint32_t flags) {
  if (parent < -1 || parent >= tags_.count()) {
    ErrorCode error;
    ErrorCode::make(error, nullptr, 4, "Trying to insert XML with non-existent parent tag");
    return error;
  }
  PXMLParser parser(*this, text, length, parent, flags);
  return parser.run();
}

ErrorCode PXML::ParseAndInsertStreamStrict(PStream& stream, int32_t parent, uint32_t flags) {
  ErrorCode error;
  // Checked before the stream is touched, so a wrong parent neither opens nor closes it.
  if (parent < -1 || parent >= tags_.count()) {
    ErrorCode::make(error, nullptr, 4, "Trying to insert XML with non-existent parent tag");
    return error;
  }
  if (!stream.IsOpen()) {
    ErrorCode opened = stream.Open();
    if (opened) {
      ErrorCode::wrap(error, opened, "PXML::ParseAndInsertStreamStrict", -1,
                      "The provided stream could not be opened");
      return error;
    }
  }
  // From here on the stream is closed on each way out, even if the caller had opened it. GetSize()
  // bytes are expected from the current position, so an open stream must stand at its start.
  int64_t size = stream.GetSize();
  PDynBuf buffer;
  int64_t got = 0;
  // The limit keeps size + 2 and the 32-bit read lengths within range; the extra bytes leave room
  // for the terminator.
  if (size < 0 || size > INT32_MAX - 2 || !buffer.resize(static_cast<std::size_t>(size) + 2)) {
    stream.Close();
    ErrorCode::make(error, nullptr, 3, "Read data does not match file size (read: %d, file size: %d)", 0,
                    static_cast<int>(size));
    return error;
  }
  // A file stream's single read may come back short; read until the stream ends.
  while (got < size) {
    int32_t count = 0;
    ErrorCode read = stream.Read(buffer.data() + got, static_cast<int32_t>(size - got), count);
    if (read) {
      stream.Close();
      // The text is taken out before read is wrapped into the new chain.
      ZUtils::RefString text = ErrorCode::getText(read);
      ErrorCode::wrap(error, read, "PXML::ParseAndInsertStreamStrict", -1,
                      "Error occurred while reading the input stream: %s", text.c_str());
      return error;
    }
    // A read of nothing without an error ends the loop, which could otherwise run forever; the
    // comparison of got and size below reports the shortage.
    if (count <= 0) break;
    got += count;
  }
  stream.Close();
  if (got != size) {
    ErrorCode::make(error, nullptr, 3, "Read data does not match file size (read: %d, file size: %d)",
                    static_cast<int>(got), static_cast<int>(size));
    return error;
  }
  buffer.data()[size] = 0;
  return parseText(buffer.data(), static_cast<std::size_t>(size), parent, flags);
}

ErrorCode PXML::ParseFileStrict(const char* path, uint32_t flags) {
  ErrorCode error;
  if (!path || !*path) {
    ErrorCode::make(error, "PXML::ParseFileStrict", -1, "Empty file name");
    return error;
  }
  PFileStream file;
  ErrorCode opened = file.OpenWith(path, PFileStream::kAccessRead, PFileStream::kShareRead,
                                   PFileStream::kOpenExisting | PFileStream::kRegularFileOnly);
  if (opened) {
    ErrorCode::wrap(error, opened, "PXML::ParseFileStrict", -1, "Could not open file %s for parsing.", path);
    return error;
  }
  ErrorCode parsed = ParseAndInsertStreamStrict(file, -1, flags);
  if (file.IsOpen()) file.Close();
  if (parsed) {
    // The outer record repeats the code found inside, so a caller that looks at the top record
    // still sees, for example, 3 for a short read.
    int code = ErrorCode::codeAt(parsed, 0);
    ErrorCode::wrap(error, parsed, "PXML::ParseFileStrict", code, "Failed parsing XML file: %s", path);
  }
  return error;
}

// The search starts behind start, so passing the last hit finds the next one. With matches at 2
// and 5, a start of -1 gives 2, 2 gives 5 and 5 gives -1. A parent of -1 searches the root tags.
int32_t PXML::findChild(int32_t parent, const char* name, int32_t start) const {
  if (!name) return -1;
  for (int32_t i = start < -1 ? 0 : start + 1; i < tags_.count(); ++i)
    if (tags_.items()[i].parent == parent && std::strcmp(tags_.items()[i].name, name) == 0) return i;
  return -1;
}

int32_t PXML::findPath(const char* path, int32_t start, ZE::Table<int32_t, -1>* indices) const {
  if (indices) indices->setStep(-1);
  if (!path) return -1;
  int32_t parent = -1;
  // The first name is looked for among the siblings that follow start. If tags 1 and 2 are both
  // "item" under tag 0, the path "item" with start 1 gives 2.
  if (start >= 0 && start < tags_.count()) parent = tags_.items()[start].parent;
  if (*path == '/') ++path;
  int32_t found = -1;
  while (true) {
    const char* slash = std::strchr(path, '/');
    std::size_t length = slash ? static_cast<std::size_t>(slash - path) : std::strlen(path);
    found = -1;
    if (length > 0) {
      for (int32_t i = start < -1 ? 0 : start + 1; i < tags_.count(); ++i) {
        const PXMLTag& tag = tags_.items()[i];
        // The path part is not terminated, so equal characters are not enough: the tag's name must
        // end there too, or "it" would match "item".
        if (tag.parent == parent && std::strncmp(tag.name, path, length) == 0 && tag.name[length] == 0) {
          found = i;
          break;
        }
      }
    }
    if (found >= 0) {
      parent = found;
      if (indices) {
        // Indices are added behind whatever the caller's table already holds, outermost tag first.
        int32_t n = indices->count();
        if (growTable(*indices, n + 1)) indices->items()[n] = found;
      }
    }
    if (!slash) return found;
    path = slash + 1;
  }
}

// One pass over the source, with the result not decoded again: "a&lt;b" gives "a<b" and returns 3,
// while "&amp;lt;" gives "&lt;". Other sequences starting with '&' are copied unchanged. The
// returned length leaves out the terminator.
std::size_t PXML::decodeEntities(char* destination, std::size_t destinationSize, const char* source,
                                 std::size_t sourceLength) {
  static const struct {
    const char* entity;
    std::size_t length;
    char character;
  } kEntities[] = {
      {"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&apos;", 6, '\''}, {"&quot;", 6, '"'}};
  if (destinationSize == 0) return 0;
  std::size_t out = 0;
  std::size_t in = 0;
  // Keeps one byte for the terminator, so a result too long for the destination is cut but still
  // terminated.
  while (in < sourceLength && out + 1 < destinationSize) {
    char c = source[in];
    std::size_t consumed = 1;
    if (c == '&') {
      for (const auto& e : kEntities) {
        // Checks the remaining length first, as the source need not be terminated.
        if (sourceLength - in >= e.length && std::memcmp(source + in, e.entity, e.length) == 0) {
          c = e.character;
          consumed = e.length;
          break;
        }
      }
    }
    destination[out++] = c;
    in += consumed;
  }
  destination[out] = 0;
  return out;
}
