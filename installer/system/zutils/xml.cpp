/*
 * Parses XML text into one flat table of tags, searches and edits that table, and writes it back
 * as text. Tags refer to their parent by index, with -1 for the top level, and the parser appends
 * a parent before its children. Streams and files are read whole into a buffer and handed to
 * parseText, whose flags switch on the stricter checks. Names and texts are heap copies freed by
 * destroy, while attribute strings belong to their list's pool. Entities are decoded on reading
 * and escaped again on writing.
 */
#include "system/zutils/xml.h"

#include <cctype>
#include <cstdarg>
#include <cstring>

#include "system/zutils/heap.h"
#include "system/zutils/paths.h"
#include "system/zutils/stream.h"
#include "system/zutils/text_utils.h"

using ZUtils::ErrorCode;

namespace {

// A length of 0 still gives an allocated empty string, not null; the parser relies on that to tell
// a finished tag from an open one. The exception on failure is turned into an error code in
// ParseAndInsertStreamStrict.
char* copyText(const char* text, int64_t length) {
  auto* out = static_cast<char*>(ZUtils::heapAlloc(static_cast<uint64_t>(length) + 1));
  if (!out) throw ZUtils::ExceptionMsg("[PXML] Could not allocate memory");
  if (length > 0) std::memcpy(out, text, static_cast<size_t>(length));
  out[length] = 0;
  return out;
}

char* copyText(const char* text) {
  return text ? copyText(text, static_cast<int64_t>(std::strlen(text))) : nullptr;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Printable ASCII punctuation other than '-', '.', ':' and '_' is not allowed in a
// name, nor '-', '.' or a digit at its start.
bool validName(const char* name, int64_t length) {
  // Blanks, control characters and bytes from 127 up pass this check. "a-b" is accepted, "-a"
  // fails at its first character and "a$" at its second.
  for (int64_t i = 0; i < length; ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c >= 33 && c <= 126 && std::ispunct(c) && c != '-' && c != '.' && c != ':' && c != '_') return false;
    if (i == 0 && (c == '-' || c == '.' || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

PXMLAttributeList::~PXMLAttributeList() {
  for (char* s : pool_) ZUtils::heapFree(s);
}

// Copies are freed only with the whole list, so a pointer handed out earlier stays valid after its
// attribute gets a new value.
char* PXMLAttributeList::keep(const char* text) {
  if (!text) return nullptr;
  char* copy = copyText(text);
  pool_.append(copy);
  return copy;
}

void PXMLAttributeList::append(const char* name, const char* value) {
  PXMLAttribute a;
  a.name = keep(name);
  a.value = keep(value);
  entries.append(a);
}

// Deleting an attribute list frees its names and values through the pool; text and name are
// separate copies and are freed here.
void PXML::destroy() {
  for (PXMLTag& t : tags) {
    delete t.attributes;
    ZUtils::heapFree(t.text);
    ZUtils::heapFree(t.name);
  }
  tags.freeItems();
}

// Decoding never makes text longer, so a destination of length + 1 bytes is enough: the six bytes
// a&lt;b become three. An ampersand that starts none of the five entities is copied as it stands,
// and the result is not decoded a second time. The returned length leaves out the terminator.
int64_t PXML::decodeEntities(char* destination, int64_t size, const char* source, int64_t length) {
  static const struct {
    const char* entity;
    int64_t length;
    char c;
  } kEntities[] = {
      {"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&apos;", 6, '\''}, {"&quot;", 6, '"'}};
  if (!destination || size <= 0) return 0;
  int64_t out = 0;
  for (int64_t i = 0; i < length && out < size - 1;) {
    char c = source[i];
    int64_t used = 1;
    if (c == '&') {
      for (const auto& e : kEntities)
        if (i + e.length <= length && std::memcmp(source + i, e.entity, static_cast<size_t>(e.length)) == 0) {
          c = e.c;
          used = e.length;
          break;
        }
    }
    destination[out++] = c;
    i += used;
  }
  destination[out] = 0;
  return out;
}

ErrorCode PXML::parseText(const char* text, int64_t length, int32_t parent, uint32_t flags) {
  if (parent >= tags.count())
    return ErrorCode::failure(nullptr, 4, "Trying to insert XML with non-existent parent tag");
  // current is the tag that new tags are placed under, last the tag opened most recently in this
  // call. They differ after a closing tag: once child b of a is closed, current is a while last is
  // still b. Both matter below, current for nesting and last for text and error messages.
  int32_t current = parent;  // T
  int32_t last = -1;         // L
  int64_t pos = 0;
  int64_t pendingStart = 0;
  auto find = [&](char c, int64_t from) -> int64_t {
    const void* p = from < length ? std::memchr(text + from, c, static_cast<size_t>(length - from)) : nullptr;
    return p ? static_cast<const char*>(p) - text : -1;
  };
  auto nameOf = [&](int32_t i) -> const char* { return i >= 0 && i < tags.count() ? tags[i].name : ""; };
  // Running out of text is an error only under kRootClosed and only while a tag opened by this
  // call is still open; otherwise what was parsed so far stands.
  auto atEnd = [&]() -> ErrorCode {
    if ((flags & kRootClosed) && current != parent)
      return ErrorCode::failure(nullptr, 1, "Root tag (<%s>) never closed",
                                nameOf(parent >= 0 ? parent : (tags.count() ? 0 : -1)));
    return {};
  };
  for (;;) {
    int64_t lt = find('<', pos);
    if (lt < 0) return atEnd();
    int64_t pendingEnd = lt;
    pendingStart = pos;
    // A comment ends at a '>' after exactly two dashes; with three dashes before it the search
    // goes on, unless the first of them belongs to the comment's opening. Loose text before a
    // comment is dropped, because pendingStart moves to pos on the next round.
    if (lt + 3 < length && std::memcmp(text + lt, "<!--", 4) == 0) {
      int64_t p = lt + 4;
      for (;;) {
        int64_t close = find('>', p);
        if (close < 0) return atEnd();
        if (close - 2 >= lt + 4 && text[close - 1] == '-' && text[close - 2] == '-' &&
            !(close - 3 >= lt + 4 && text[close - 3] == '-')) {
          pos = close + 1;
          break;
        }
        p = close + 1;
      }
      continue;
    }
    // Stopping at the first '?' or '>' is enough, since the loop next looks for a '<' and passes
    // over the rest of the declaration.
    if (lt + 1 < length && text[lt + 1] == '?') {
      int64_t p = lt + 2;
      while (p < length && text[p] != '?' && text[p] != '>') ++p;
      pos = p;
      continue;
    }
    // The first '>' ends the tag, even inside a quoted value. Escaped writes it as an entity, so
    // values saved by this class are read back whole.
    int64_t gt = find('>', lt + 1);
    if (flags & kNoNestedOpen) {
      int64_t nested = find('<', lt + 1);
      if (nested >= 0 && (gt < 0 || nested < gt)) {
        if (last < 0)
          return ErrorCode::failure(nullptr, 1, "Opening tag at byte %d before root tag is closed",
                                    static_cast<int>(nested));
        return ErrorCode::failure(nullptr, 1, "Opening tag at byte %d before previous tag (<%s>) is closed",
                                  static_cast<int>(nested), nameOf(last));
      }
    }
    if (gt < 0) {
      if (flags & kClosedAtEof) {
        if (last < 0) return ErrorCode::failure(nullptr, 1, "Reached EOF before closing root tag");
        return ErrorCode::failure(nullptr, 1, "Reached EOF before closing tag <%s>", nameOf(last));
      }
      // An unfinished tag is taken to reach the end of the text. pos then becomes length + 1, for
      // which find returns -1, so the loop ends in atEnd.
      gt = length;
    }
    bool closing = lt + 1 < length && text[lt + 1] == '/';
    bool selfClosing = gt - 1 > lt && text[gt - 1] == '/';
    int64_t cs = lt + 1, ce = gt;
    while (cs < ce && isBlank(text[cs])) ++cs;
    while (ce > cs && isBlank(text[ce - 1])) --ce;
    if (!closing) {
      // A tag was already opened in this call and current is back at the top level, so this one
      // would be a second root. It cannot happen when inserting under an existing tag, as current
      // never rises above parent.
      if ((flags & kSingleRoot) && last >= 0 && current == -1) {
        char* content = copyText(text + cs, ce - cs);
        ErrorCode e = ErrorCode::failure(nullptr, -1, "Multiple root tags: <%s> and then <%s> at byte %d",
                                         nameOf(0), content, static_cast<int>(lt + 1));
        ZUtils::heapFree(content);
        return e;
      }
      // Tag content: the name, then attributes with quoted values.
      int64_t p = cs;
      while (p < ce && !isBlank(text[p]) && text[p] != '/') ++p;
      if (p == cs) {
        ErrorCode e = ErrorCode::failure(nullptr, -1, "Invalid tag name - no name or leading whitespace");
        return current >= 0
                   ? ErrorCode::wrapped(e, nullptr, e.code(), "Tag parent: %s (%d)", nameOf(current), current)
                   : e;
      }
      PXMLTag tag;
      tag.name = copyText(text + cs, p - cs);
      tag.attributes = new PXMLAttributeList();
      tag.parent = current;
      tag.index = tags.count();
      // Until it is appended, the tag belongs to this function alone, so a failure must free its
      // name and attributes here. The error passed in is built beforehand, while tag.name can
      // still be read for its message.
      auto failTag = [&](ErrorCode e) {
        delete tag.attributes;
        ZUtils::heapFree(tag.name);
        return current >= 0
                   ? ErrorCode::wrapped(e, nullptr, e.code(), "Tag parent: %s (%d)", nameOf(current), current)
                   : e;
      };
      if ((flags & kTagNameChars) && !validName(text + cs, p - cs))
        return failTag(ErrorCode::failure(nullptr, -1, "Invalid characters in tagname: %s", tag.name));
      // Skipping '/' along with blanks also consumes the slash of a self-closing tag. A name ends
      // at a blank or '=', and its value starts at the next quote of either kind, so blanks around
      // '=' do no harm. Only the same kind of quote ends the value, which may therefore contain
      // the other kind.
      for (;;) {
        while (p < ce && (isBlank(text[p]) || text[p] == '/')) ++p;
        if (p >= ce) break;
        int64_t ns = p;
        while (p < ce && !isBlank(text[p]) && text[p] != '=') ++p;
        if (p >= ce)
          return failTag(
              ErrorCode::failure(nullptr, -1, "Invalid attrib name - length overrun (not possible?)"));
        char* name = copyText(text + ns, p - ns);
        if ((flags & kAttributeNameChars) && !validName(name, p - ns)) {
          ErrorCode e = ErrorCode::failure(nullptr, -1, "Invalid attrib name - invalid characters: %s", name);
          ZUtils::heapFree(name);
          return failTag(e);
        }
        while (p < ce && text[p] != '"' && text[p] != '\'') ++p;
        if (p >= ce) {
          ErrorCode e = ErrorCode::failure(nullptr, -2, "Missing opening quotation for attribute: %s", name);
          ZUtils::heapFree(name);
          return failTag(e);
        }
        char quote = text[p++];
        int64_t vs = p;
        while (p < ce && text[p] != quote) ++p;
        if (p >= ce) {
          ErrorCode e = ErrorCode::failure(nullptr, -3, "Missing closing quotation for attribute: %s", name);
          ZUtils::heapFree(name);
          return failTag(e);
        }
        char* value = static_cast<char*>(ZUtils::heapAlloc(static_cast<uint64_t>(p - vs) + 1));
        if (!value) {
          ZUtils::heapFree(name);
          return failTag(ErrorCode::failure(nullptr, -5, "Out of memory"));
        }
        decodeEntities(value, p - vs + 1, text + vs, p - vs);
        tag.attributes->append(name, value);
        ZUtils::heapFree(name);
        ZUtils::heapFree(value);
        ++p;
      }
      tags.append(tag);
      current = last = tag.index;
      // The empty, non-null text marks the tag as finished, so a later closing tag will not store
      // text in it. Going back to the parent makes the next tag a sibling.
      if (selfClosing) {
        tags[tag.index].text = copyText("", 0);
        tags[tag.index].textLength = 1;
        current = tag.parent;
      }
    } else {
      // Text goes only to the tag opened last, at the first closing tag after it. If a holds x,
      // then child b with y, then z, b gets y; when a closes, b already has its text, so neither x
      // nor z is stored. The name check sits under the same condition and so covers only that
      // first closing tag.
      if (last >= 0 && !tags[last].text) {
        int64_t ns = lt + 2, ne = gt;
        while (ns < ne && isBlank(text[ns])) ++ns;
        while (ne > ns && isBlank(text[ne - 1])) --ne;
        // Only the closing name's length is compared.
        if ((flags & kMatchClosing) &&
            std::strncmp(tags[last].name, text + ns, static_cast<size_t>(ne - ns)) != 0) {
          char* closingName = copyText(text + ns, ne - ns);
          ErrorCode e = ErrorCode::failure(
              nullptr, 1, "Closing tag (</%s>) at byte %d doesn't match last opening tag (<%s>)", closingName,
              static_cast<int>(gt), tags[last].name);
          ZUtils::heapFree(closingName);
          return e;
        }
        int64_t ts = pendingStart, te = pendingEnd;
        while (ts < te && isBlank(text[ts])) ++ts;
        while (te > ts && isBlank(text[te - 1])) --te;
        char* decoded = static_cast<char*>(ZUtils::heapAlloc(static_cast<uint64_t>(te - ts) + 1));
        if (!decoded) return ErrorCode::failure(nullptr, -5, "Out of memory");
        tags[last].textLength =
            static_cast<int32_t>(decodeEntities(decoded, te - ts + 1, text + ts, te - ts));
        tags[last].text = decoded;
      }
      // Never above the tag the text is inserted under.
      if (current != parent && current >= 0) current = tags[current].parent;
    }
    pos = gt + 1;
  }
}

// Once open, the stream is closed on every path, even when the caller had opened it. A short read
// is an error rather than a partial parse. Tags appended before a parse error stay in the table.
ErrorCode PXML::ParseAndInsertStreamStrict(PStream& stream, int32_t parent, uint32_t flags) {
  static const char* const kWhere = "PXML::ParseAndInsertStreamStrict";
  if (parent >= tags.count())
    return ErrorCode::failure(nullptr, 4, "Trying to insert XML with non-existent parent tag");
  if (!stream.IsOpen()) {
    ErrorCode e = stream.Open();
    if (e) return ErrorCode::wrapped(e, kWhere, -1, "The provided stream could not be opened");
  }
  int64_t size = stream.GetSize();
  if (size < 0) size = 0;
  auto* buffer = static_cast<char*>(ZUtils::heapAlloc(static_cast<uint64_t>(size) + 2));
  if (!buffer) {
    stream.Close();
    return ErrorCode::failure(kWhere, -5, "Could not allocate %lld bytes", static_cast<long long>(size));
  }
  int64_t read = 0;
  ErrorCode e = stream.Read(buffer, size, read);
  stream.Close();
  if (e) {
    ZUtils::RefString text = ErrorCode::getText(e);
    e = ErrorCode::wrapped(e, kWhere, -1, "Error occurred while reading the input stream: %s", text.text());
  } else if (read != size) {
    e = ErrorCode::failure(nullptr, 3, "Read data does not match file size (read: %d, file size: %d)",
                           static_cast<int>(read), static_cast<int>(size));
  } else {
    buffer[size] = 0;
    // Catching the exception here lets the buffer be freed below and gives callers an error code
    // instead.
    try {
      e = parseText(buffer, size, parent, flags);
    } catch (const ZUtils::ExceptionMsg& x) {
      e = ErrorCode::failure(kWhere, -5, "%s", x.message());
    }
  }
  ZUtils::heapFree(buffer);
  return e;
}

ErrorCode PXML::ParseFileStrict(const char* path, uint32_t flags) {
  static const char* const kWhere = "PXML::ParseFileStrict";
  if (!path || !*path) return ErrorCode::failure(kWhere, -1, "Empty file name");
  PFileStream file;
  ErrorCode e = file.Open(path, PFileStream::kRead, PFileStream::kShareRead, PFileStream::kOpenExisting);
  if (e) return ErrorCode::wrapped(e, kWhere, -1, "Could not open file %s for parsing.", path);
  e = ParseAndInsertStreamStrict(file, -1, flags);
  file.Close();
  // A parse failure keeps its own code, such as -3 for a missing closing quotation, whereas a
  // failure to open the file is reported as -1.
  if (e) {
    int code = e.code();
    return ErrorCode::wrapped(e, kWhere, code, "Failed parsing XML file: %s", path);
  }
  return {};
}

// The search begins after start: pass -1 for the first match and the previous result for the next
// one, until -1 comes back.
int32_t PXML::findChild(int32_t parent, const char* name, int32_t start) const {
  if (!name) return -1;
  for (int32_t i = start < -1 ? 0 : start + 1; i < tags.count(); ++i)
    if (tags[i].parent == parent && std::strcmp(tags[i].name, name) == 0) return i;
  return -1;
}

// The first segment is looked for among the later siblings of start, the following ones among
// children of the tag just found. With r at 0, a at 1, b at 2, a at 3 and b at 4, where each a is
// under r and holds the b after it, "a/b" from 1 gives 4. The first match is final: if it lacks
// the next segment the result is -1, even if a later sibling has it.
int32_t PXML::findPath(const char* path, int32_t start, ZE::Table<int32_t>* found) const {
  if (!path) return -1;
  if (found) found->setStep(-1);
  if (start >= tags.count()) return -1;
  int32_t parent = start < 0 ? -1 : tags[start].parent;
  if (*path == '/') ++path;
  int32_t result = -1;
  for (;;) {
    const char* end = std::strchr(path, '/');
    size_t len = end ? static_cast<size_t>(end - path) : std::strlen(path);
    result = -1;
    for (int32_t i = start + 1; i < tags.count(); ++i)
      if (tags[i].parent == parent && std::strlen(tags[i].name) == len &&
          std::strncmp(tags[i].name, path, len) == 0) {
        result = i;
        break;
      }
    if (result < 0) return -1;
    if (found) found->append(result);
    parent = result;
    if (!end) return result;
    path = end + 1;
  }
}

namespace {

// The segments of a path: one leading '/' skipped, a trailing '/' ignored; the first
// character of a segment is never a separator.
template <typename Each>
bool forEachSegment(const char* path, Each each) {
  // "/a/b/" yields a and then b, with b flagged as last. An empty path yields one empty segment.
  // The callback ends the walk early by returning false.
  if (*path == '/') ++path;
  const char* p = path;
  for (;;) {
    const char* end = *p ? std::strchr(p + 1, '/') : nullptr;
    size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    bool lastSegment = !end || end[1] == 0;
    if (!each(p, len, lastSegment)) return false;
    if (lastSegment) return true;
    p = end + 1;
  }
}

}  // namespace

// Unlike in findPath, start is itself the parent of the first segment, and each step scans the
// whole table, so the order of tags matters only among equal names.
int32_t PXML::findRelativePath(int32_t start, const char* path) const {
  if (!path) return -1;
  int32_t current = start;
  bool ok = forEachSegment(path, [&](const char* seg, size_t len, bool) {
    int32_t next = -1;
    for (int32_t i = 0; i < tags.count(); ++i)
      if (tags[i].parent == current && std::strlen(tags[i].name) == len &&
          std::strncmp(tags[i].name, seg, len) == 0) {
        next = i;
        break;
      }
    current = next;
    return next >= 0;
  });
  return ok ? current : -1;
}

int32_t PXML::findNextByName(const char* name, int32_t start) const {
  if (!name) return -1;
  for (int32_t i = start < -1 ? 0 : start + 1; i < tags.count(); ++i)
    if (std::strcmp(tags[i].name, name) == 0) return i;
  return -1;
}

int PXML::listChildren(int32_t parent, ZE::Table<int32_t>& out) const {
  out.setStep(-1);
  for (int32_t i = 0; i < tags.count(); ++i)
    if (tags[i].parent == parent) out.append(i);
  return 0;
}

// Scanning from the end makes the last of several equal names count, ignoring case. Null can mean
// a missing attribute or one whose value was cleared.
const char* PXML::getAttribute(int32_t index, const char* name) const {
  if (index < 0 || index >= tags.count() || !tags[index].attributes || !name) return nullptr;
  const auto& entries = tags[index].attributes->entries;
  for (int32_t i = entries.count() - 1; i >= 0; --i)
    if (ZUtils::equalsNoCase(entries[i].name, name)) return entries[i].value;
  return nullptr;
}

// Searches in the same order as getAttribute, so it changes the very entry that method reads. Only
// a bad index gives -1; a null name or a tag without a list returns 0 with nothing changed.
int PXML::setAttribute(int32_t index, const char* name, const char* value) {
  if (index < 0 || index >= tags.count()) return -1;
  PXMLAttributeList* list = tags[index].attributes;
  if (!list || !name) return 0;
  for (int32_t i = list->entries.count() - 1; i >= 0; --i)
    if (ZUtils::equalsNoCase(list->entries[i].name, name)) {
      list->entries[i].value = list->keep(value);
      return 0;
    }
  list->append(name, value);
  return 0;
}

// Follows existing tags down the path and creates what is missing, returning the index of the last
// one. Adding "a/b" with text x to an empty table creates a with empty text and b with x.
// Repeating the call replaces the text of b, while a nonzero alwaysAdd puts a second b under the
// same a.
int32_t PXML::addTag(int32_t parent, const char* path, const char* text, uint8_t alwaysAdd) {
  if (!path) return -1;
  int32_t current = parent;
  forEachSegment(path, [&](const char* seg, size_t len, bool lastSegment) {
    int32_t found = -1;
    for (int32_t i = 0; i < tags.count(); ++i)
      if (tags[i].parent == current && std::strlen(tags[i].name) == len &&
          std::strncmp(tags[i].name, seg, len) == 0) {
        found = i;
        break;
      }
    if (found >= 0 && !lastSegment) {
      current = found;
      return true;
    }
    if (found >= 0 && !alwaysAdd) {
      ZUtils::heapFree(tags[found].text);
      tags[found].text = copyText(text);
      tags[found].textLength = text ? static_cast<int32_t>(std::strlen(text)) : 0;
      current = found;
      return true;
    }
    PXMLTag tag;
    tag.name = copyText(seg, static_cast<int64_t>(len));
    tag.index = tags.count();
    tag.parent = current;
    tag.attributes = new PXMLAttributeList();
    tag.text = lastSegment ? copyText(text) : copyText("", 0);
    tag.textLength = tag.text ? static_cast<int32_t>(std::strlen(tag.text)) : 0;
    tags.append(tag);
    current = tag.index;
    return true;
  });
  return current;
}

int64_t escapeXmlText(char* destination, int64_t size, const char* source, int64_t length) {
  if (!destination || size <= 0) return 0;
  int64_t out = 0;
  for (int64_t i = 0; i < length && source[i]; ++i) {
    const char* piece = nullptr;
    switch (source[i]) {
      case '&':
        piece = "&amp;";
        break;
      case '<':
        piece = "&lt;";
        break;
      case '\'':
        piece = "&apos;";
        break;
      case '"':
        piece = "&quot;";
        break;
      case '>':
        piece = "&gt;";
        break;
    }
    int64_t n = piece ? static_cast<int64_t>(std::strlen(piece)) : 1;
    // An entity is written whole or not at all: with a size of 6, "ab&" stops after "ab", because
    // five more bytes and the terminator do not fit.
    if (out + n > size - 1) break;
    if (piece)
      std::memcpy(destination + out, piece, static_cast<size_t>(n));
    else
      destination[out] = source[i];
    out += n;
  }
  destination[out] = 0;
  return out;
}

namespace {

// True means failure, here and in the writers built on it. The first vsnprintf uses up args, so a
// text over 4095 characters is formatted again from the copy. A short stream write also counts as
// failure.
bool vwriteFormatted(FILE* file, PStream* stream, const char* format, va_list args) {
  if (file) return std::vfprintf(file, format, args) < 0;
  char scratch[4096];
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(scratch, sizeof scratch, format, args);
  bool failed = n < 0;
  if (!failed) {
    char* text = scratch;
    if (n > 4095) {
      text = static_cast<char*>(ZUtils::heapAlloc(static_cast<uint64_t>(n) + 1));
      if (!text) {
        va_end(again);
        return true;
      }
      std::vsnprintf(text, static_cast<size_t>(n) + 1, format, again);
    }
    int64_t written = 0;
    failed = stream->Write(text, n, written).code() != 0 || written < n;
    if (text != scratch) ZUtils::heapFree(text);
  }
  va_end(again);
  return failed;
}

// A text escaped into a stack area when short, a heap buffer when long.
class Escaped {
 public:
  explicit Escaped(const char* text) {
    int64_t len = text ? static_cast<int64_t>(std::strlen(text)) : 0;
    // The longest entity has six characters, so a text of up to 1023 needs at most 1023 * 6 + 1 =
    // 6139 bytes and fits in local_.
    if (len >= 1024) heap_ = static_cast<char*>(ZUtils::heapAlloc(static_cast<uint64_t>(len) * 6 + 1));
    char* out = heap_ ? heap_ : local_;
    escapeXmlText(out, heap_ ? len * 6 + 1 : sizeof local_, text ? text : "", len);
  }
  ~Escaped() { ZUtils::heapFree(heap_); }
  const char* c_str() const { return heap_ ? heap_ : local_; }

 private:
  char local_[6144];
  char* heap_ = nullptr;
};

}  // namespace

bool writeFormatted(FILE* file, const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool failed = vwriteFormatted(file, nullptr, format, args);
  va_end(args);
  return failed;
}

bool writeFormatted(PStream* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool failed = vwriteFormatted(nullptr, stream, format, args);
  va_end(args);
  return failed;
}

// Writes a tag and, by recursion, its children, indented one space per level; it returns 1 at the
// first failed write. Children are looked for only after index, which relies on parents coming
// first in the table. A tag with children is written without its own text.
int PXML::writeTagTo(int32_t index, FILE* file, PStream* stream, int depth) const {
  auto put = [&](const char* format, auto... args) {
    return file ? writeFormatted(file, format, args...) : writeFormatted(stream, format, args...);
  };
  const PXMLTag& t = tags[index];
  if (put("%*s<%s", depth, "", t.name)) return 1;
  if (t.attributes)
    for (const PXMLAttribute& a : t.attributes->entries) {
      Escaped value(a.value);  // a cleared value is written empty
      if (put(" %s=\"%s\"", a.name, value.c_str())) return 1;
    }
  if (put("%s", ">")) return 1;
  bool hasChildren = false;
  for (int32_t i = index + 1; i < tags.count() && !hasChildren; ++i) hasChildren = tags[i].parent == index;
  if (hasChildren) {
    if (put("%s", "\n")) return 1;
    for (int32_t i = index + 1; i < tags.count(); ++i)
      if (tags[i].parent == index && writeTagTo(i, file, stream, depth + 1)) return 1;
    return put("%*s</%s>\n", depth, "", t.name) ? 1 : 0;
  }
  if (t.text && *t.text) {
    Escaped text(t.text);
    if (put("%s", text.c_str())) return 1;
  }
  return put("</%s>\n", t.name) ? 1 : 0;
}

int PXML::writeTag(int32_t index, FILE* file, int depth) const {
  if (index < 0 || index >= tags.count() || !file) return 1;
  return writeTagTo(index, file, nullptr, depth);
}

int PXML::writeTag(int32_t index, PStream* stream, int depth) const {
  if (index < 0 || index >= tags.count() || !stream) return 1;
  return writeTagTo(index, nullptr, stream, depth);
}

int PXML::saveFile(const char* path) const {
  FILE* file = ZUtils::fopenUtf8(path, "w");
  if (!file) return -1;
  int result = 0;
  for (int32_t i = 0; i < tags.count() && result == 0; ++i)
    if (tags[i].parent == -1) result = writeTagTo(i, file, nullptr, 0);
  // Buffered output may fail only when it is flushed, so the result of fclose counts as well. -1
  // means the file could not be opened, 1 that writing failed.
  if (std::fclose(file) != 0 && result == 0) result = 1;
  return result;
}
