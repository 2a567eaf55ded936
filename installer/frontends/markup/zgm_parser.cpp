#include "frontends/markup/zgm_parser.h"

#include <cstring>
#include <new>

#include "frontends/markup/zgm_translator.h"
#include "system/zutils/heap.h"

namespace {

using ZUtils::RefString;
using ZUtils::StringBuilder;

bool isBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isListKind(int32_t kind) {
  return kind == ZGM_UNLI || kind == ZGM_OLNU || kind == ZGM_OLAL;
}

bool isHeading(int32_t kind) {
  return kind >= ZGM_H1 && kind <= ZGM_H6;
}

// Leading blanks skipped; a text of blanks only is empty.
void setText(ZGMLine& line, const char* from) {
  const char* end = line.raw + line.rawLength;
  while (from < end && isBlank(static_cast<unsigned char>(*from))) ++from;
  line.text = from;
  line.textLength = static_cast<int32_t>(end - from);
}

RefString makeText(const char* text, int64_t length) {
  RefString out;
  if (length > 0) RefString::assignN(out, text, static_cast<int>(length));
  return out;
}

ZGMNode* newNode(int32_t kind, int32_t line) {
  return new (std::nothrow) ZGMNode(kind, line);
}

struct Segment {
  int32_t kind;
  RefString text;
};

// The inline runs of a text, left to right (see applyInlineMarkup).
class SegmentSplitter {
 public:
  SegmentSplitter(const char* text, int32_t length) : t_(text), n_(length) {}

  ZE::Table<Segment>& split() {
    int32_t pos = 0;
    pendingStart_ = 0;
    while (pos < n_) {
      if (t_[pos] == '\\' && pos + 1 < n_) {
        pos += 2;
        continue;
      }
      int32_t used = matchEmphasisRun(pos, 1, ZGM_ITAL);
      if (!used) used = matchEmphasisRun(pos, 2, ZGM_BOLD);
      if (!used) {
        ++pos;
        continue;
      }
      pos += used;
      // The character after a run is plain, never the start of another run.
      if (pos < n_) ++pos;
    }
    if (pendingStart_ < n_) add(ZGM_PLN, t_ + pendingStart_, n_ - pendingStart_);
    return segments_;
  }

 private:
  void add(int32_t kind, const char* text, int32_t length) {
    segments_.append(Segment{kind, makeText(text, length)});
  }

  // Consumed length, 0 when no run opens at pos.
  int32_t matchEmphasisRun(int32_t pos, int32_t n, int32_t kind) {
    char marker = t_[pos];
    if (marker != '*' && marker != '_') return 0;
    for (int32_t k = 0; k < n; ++k)
      if (pos + k >= n_ || t_[pos + k] != marker) return 0;
    int32_t content = pos + n;
    if (content >= n_ || t_[content] == marker) return 0;
    for (int32_t i = content; i < n_;) {
      if (t_[i] == '\\') {
        i += 2;
        continue;
      }
      bool closing = i + n <= n_;
      for (int32_t k = 0; closing && k < n; ++k) closing = t_[i + k] == marker;
      if (closing && (i + n >= n_ || t_[i + n] != marker)) {
        if (pendingStart_ < pos) add(ZGM_PLN, t_ + pendingStart_, pos - pendingStart_);
        add(kind, t_ + content, i - content);
        pendingStart_ = i + n;
        return i + n - pos;
      }
      ++i;
    }
    // No closing: the rest of the text is plain.
    if (pendingStart_ < pos) {
      add(ZGM_PLN, t_ + pendingStart_, n_ - pendingStart_);
    } else if (segments_.count() > 0) {
      RefString& last = segments_[segments_.count() - 1].text;
      RefString rest = makeText(t_ + pos, n_ - pos);
      RefString::append(last, rest.c_str());
    } else {
      add(ZGM_PLN, t_ + pos, n_ - pos);
    }
    pendingStart_ = n_;
    return n_ - pos;
  }

  const char* t_;
  int32_t n_;
  int32_t pendingStart_ = 0;
  ZE::Table<Segment> segments_{0};
};

// A backslash before one of \ * _ # + - . is dropped.
RefString unescape(const char* t, int32_t n) {
  StringBuilder out;
  StringBuilder::init(out, n + 1, 0);
  int32_t start = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (t[i] == '\\' && i + 1 < n && std::strchr("\\*_#+-.", t[i + 1])) {
      StringBuilder::appendN(out, t + start, i - start);
      start = ++i;  // the escaped character starts the next piece
    }
  }
  StringBuilder::appendN(out, t + start, n - start);
  RefString text = makeText(StringBuilder::c_str(out), out.length);
  StringBuilder::release(out);
  return text;
}

}  // namespace

void ZGMParseResult::raise(uint8_t flag, int32_t atLine, int32_t atPosition) {
  ZGMParseResult one;
  one.flags = flag;
  one.line = atLine;
  one.position = atPosition;
  merge(one);
}

void ZGMParseResult::merge(const ZGMParseResult& other) {
  flags |= other.flags;
  if (other.line >= 0 && (line < 0 || other.line < line)) {
    line = other.line;
    position = other.position;
  }
}

const char* zgmKindLabel(int32_t kind) {
  static const char* const labels[] = {"NONE", "BLNK", "DOC ", "PLN ", "PAR ", "BOLD", "ITAL",
                                       "UNLI", "OLNU", "OLAL", " LI ", " H1 ", " H2 ", " H3 ",
                                       " H4 ", " H5 ", " H6 ", "BLKQ", "CMPS"};
  return kind >= 0 && kind <= ZGM_CMPS ? labels[kind] : "????";
}

ZGMNode::~ZGMNode() {
  if (!children) return;
  for (ZGMNode* node : *children) delete node;
  delete children;
}

void ZGMNode::addChild(ZGMNode* node) {
  insertChild(childCount(), node);
}

void ZGMNode::insertChild(int32_t at, ZGMNode* node) {
  if (!node) return;
  if (!children) {
    children = new (std::nothrow) ZE::Table<ZGMNode*>(0);
    if (!children) {
      delete node;
      return;
    }
  }
  if (at >= children->count())
    children->append(node);
  else
    children->insertAt(at, node);
}

ZGMParser::ZGMParser(const ZGMParserOptions& options) : options_(options) {
  StringBuilder::init(work_, 8192, 1.6f);
}

ZGMParser::~ZGMParser() {
  delete root_;
  StringBuilder::release(work_);
  ZUtils::heapFree(copy_);
}

ZGMParseResult ZGMParser::parse(const char* text) {
  ZGMParseResult result;
  if (!text) {
    result.flags = kZGMNullText;
    return result;
  }
  size_t length = std::strlen(text);
  if (length == 0) {
    result.flags = kZGMEmptyText;
    return result;
  }

  char* copy = static_cast<char*>(ZUtils::heapRealloc(copy_, length + 1));
  if (!copy) throw ZUtils::ExceptionMsg("[ZGMParser] Could not allocate %zu bytes", length + 1);
  copy_ = copy;
  char* out = copy_;
  for (const char* p = text; *p;) {
    const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(text + length - p)));
    const char* end = cr ? cr : text + length;
    std::memcpy(out, p, static_cast<size_t>(end - p));
    out += end - p;
    p = cr ? cr + 1 : end;
  }
  *out = 0;
  copyLength_ = out - copy_;
  splitLines();

  ZUtils::StringBuilder* sink = options_.debugSink;
  if (sink) {
    for (int32_t i = 0; i < lines_.count(); ++i) {
      const ZGMLine& line = lines_[i];
      StringBuilder::appendf(*sink, "%4d : [%s] (%4d)", i, zgmKindLabel(line.kind), findBlockEnd(i));
      if (line.textLength > 0) {
        StringBuilder::appendChar(*sink, ' ');
        StringBuilder::appendN(*sink, line.text, line.textLength);
      }
      StringBuilder::appendChar(*sink, '\n');
    }
  }
  if (options_.flags & 8) result.merge(checkUtf8());

  StringBuilder::clear(work_);
  if (static_cast<int64_t>(length) + 1 > work_.step) StringBuilder::setStep(work_, static_cast<int32_t>(length + 1));
  delete root_;
  root_ = newNode(ZGM_DOC, -1);
  if (!root_) throw ZUtils::ExceptionMsg("[ZGMParser] Could not allocate the document");

  if (keepGoing(result)) buildBlocks(0, lines_.count() - 1, root_, depthBase_, result);
  if (sink) {
    StringBuilder::append(*sink, "\n\n============ Topology Tree: ============\n\n");
    dumpTree(root_, *sink);
    StringBuilder::append(*sink, "\n\n");
  }
  if (keepGoing(result) && inlinePass_) applyInlineMarkup(root_, depthBase_, result);
  if (sink) {
    StringBuilder::append(*sink, "\n\n============ Finalized Tree: ============\n\n");
    dumpTree(root_, *sink);
    StringBuilder::append(*sink, "\n\n");
  }
  return result;
}

void ZGMParser::splitLines() {
  const char* text = copy_;
  const char* end = copy_ + copyLength_;
  int64_t count = 1;
  for (const char* p = text; (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p))));
       ++p)
    ++count;
  bool lastPieceEmpty = copyLength_ == 0 || end[-1] == '\n';
  if (!lastPieceEmpty) ++count;  // the last line is always blank
  if (count > INT32_MAX) throw ZUtils::ExceptionMsg("[ZGMParser] Too many lines");
  lines_.clear();
  lines_.ensureCapacity(static_cast<int32_t>(count));
  for (const char* p = text;;) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* stop = nl ? nl : end;
    ZGMLine line;
    line.raw = p;
    line.rawLength = static_cast<int32_t>(stop - p);
    classify(line);
    lines_.append(line);
    if (!nl) break;
    p = nl + 1;
  }
  if (!lastPieceEmpty) {
    ZGMLine blank;
    blank.raw = end;
    lines_.append(blank);
  }
}

void ZGMParser::classify(ZGMLine& line) const {
  const char* p = line.raw;
  const char* end = line.raw + line.rawLength;
  int32_t levels = 0, spaces = 0;
  for (; p < end && isBlank(static_cast<unsigned char>(*p)); ++p) {
    if (*p == '\t') {
      ++levels;
      spaces = 0;
    } else if (*p == ' ' && ++spaces == options_.tabWidth) {
      ++levels;
      spaces = 0;
    }
  }
  line.text = nullptr;
  line.textLength = 0;
  if (p == end) {
    line.kind = ZGM_BLNK;
    line.indent = 0;
    return;
  }
  line.indent = levels == 0 && spaces > 0 ? 1 : levels;
  auto at = [&](const char* q) -> char { return q < end ? *q : 0; };
  char c = *p;
  if ((options_.flags & 2) && c >= 'a' && c <= 'z' && at(p + 1) == '.' &&
      (p + 2 == end || at(p + 2) == '\t' || at(p + 2) == ' ')) {
    line.kind = ZGM_OLAL;
    setText(line, p + 2);
  } else if (c == '#') {
    int32_t level = 1;
    const char* q = p + 1;
    while (level < 6 && at(q) == '#') {
      ++level;
      ++q;
    }
    line.kind = ZGM_H1 + level - 1;
    setText(line, q);
  } else if (c == '*' || c == '+' || c == '-') {
    if (at(p + 1) == ' ' || at(p + 1) == '\t') {
      line.kind = ZGM_UNLI;
      setText(line, p + 1);
    } else {
      line.kind = ZGM_PLN;
      setText(line, p);
    }
  } else if (c >= '0' && c <= '9') {
    const char* q = p;
    while (q < end && *q >= '0' && *q <= '9') ++q;
    if (at(q) == '.' && (at(q + 1) == ' ' || at(q + 1) == '\t')) {
      line.kind = ZGM_OLNU;
      setText(line, q + 1);
    } else {
      line.kind = ZGM_PLN;
      setText(line, p);
    }
  } else if (c == '>') {
    line.kind = ZGM_BLKQ;
    const char* q = p + 1 < end ? p + 2 : p + 1;
    line.text = q;
    line.textLength = static_cast<int32_t>(end - q);
    bool blanksOnly = true;
    for (const char* r = q; r < end && blanksOnly; ++r) blanksOnly = isBlank(static_cast<unsigned char>(*r));
    if (blanksOnly) line.textLength = 0;
  } else {
    line.kind = ZGM_PLN;
    setText(line, p);
  }
}

ZGMParseResult ZGMParser::checkUtf8() const {
  ZGMParseResult result;
  for (int32_t i = 0; i < lines_.count(); ++i) {
    const ZGMLine& line = lines_[i];
    if (line.kind == ZGM_BLNK) continue;
    const auto* s = reinterpret_cast<const unsigned char*>(line.raw);
    for (int32_t k = 0; k < line.rawLength;) {
      unsigned char lead = s[k];
      int32_t length = 1;
      bool good = true;
      if (lead >= 0x80) {
        length = 0;
        while (length < 8 && (lead & (0x80 >> length))) ++length;
        good = length >= 2 && length <= 4;
      }
      for (int32_t m = 1; good && m < length; ++m) good = k + m < line.rawLength && (s[k + m] & 0xC0) == 0x80;
      if (!good) {
        result.raise(kZGMInvalidUtf8, i + 1, k);
        return result;
      }
      k += length;
    }
  }
  return result;
}

int32_t ZGMParser::findBlockEnd(int32_t start) const {
  const int32_t S = lines_[start].kind;
  const int32_t L0 = lines_[start].indent;
  if (S == ZGM_BLNK || isHeading(S)) return start;
  const bool textJoinsList = options_.flags & 1;
  int state = 1;
  bool afterBlank = false;
  const int32_t count = lines_.count();
  for (int32_t i = start + 1; i < count; ++i) {
    const int32_t K = lines_[i].kind;
    const int32_t L = lines_[i].indent;
    int next = 0;  // 0 ends the block
    switch (state) {
      case 1:
        if (K == ZGM_BLNK)
          next = 2;
        else if (L < L0)
          next = K == ZGM_PLN ? 4 : 0;
        else if (K == ZGM_PLN)
          next = 4;
        else if (S == ZGM_PLN && K == ZGM_BLKQ)
          next = 0;
        else if (S == ZGM_PLN && isListKind(K) && !textJoinsList)
          next = 0;
        else if (L > L0)
          next = 3;
        else
          next = 1;
        break;
      case 2:
        afterBlank = true;
        if (K == ZGM_BLNK)
          next = 2;
        else if (L < L0)
          next = 0;
        else if (L > L0)
          next = 3;
        else
          next = K == S && S != ZGM_PLN ? 1 : 0;
        break;
      case 3:
        if (K == ZGM_BLNK)
          next = 2;
        else if (L >= L0)
          next = 3;
        else
          next = K == ZGM_PLN ? 4 : 0;
        break;
      case 4:
        if (K == ZGM_PLN)
          next = 4;
        else if (K == ZGM_BLNK)
          next = 2;
        else if (S == ZGM_PLN && K == ZGM_BLKQ)
          next = 0;
        else if (L < L0)
          next = 0;
        else if (L > L0)
          next = 3;
        else if (K == S)
          next = 1;
        else if (!afterBlank && ((K == ZGM_UNLI && (S == ZGM_OLNU || S == ZGM_OLAL)) ||
                                 ((K == ZGM_OLNU || K == ZGM_OLAL) && S == ZGM_UNLI)))
          next = 1;
        else if (S == ZGM_PLN && textJoinsList && !afterBlank && isListKind(K))
          next = 4;
        else
          next = 0;
        break;
    }
    if (next == 0) return i - 1;
    state = next;
  }
  return state == 2 ? count - 2 : count - 1;
}

void ZGMParser::buildBlocks(int32_t first, int32_t last, ZGMNode* parent, int32_t depth,
                            ZGMParseResult& result) {
  for (int32_t s = first; s <= last;) {
    const ZGMLine& line = lines_[s];
    int32_t kind = line.kind;
    if (kind == ZGM_BLNK) {
      ++s;
      continue;
    }
    int32_t end = findBlockEnd(s);
    if (end > last) end = last;  // a block never leaves the range it was found in
    if (depth + 1 > kMaxDepth) {
      result.raise(kZGMStructureError, s + 1);
    } else if (kind == ZGM_PLN) {
      StringBuilder::clear(work_);
      StringBuilder::appendN(work_, line.text, line.textLength);
      bool blank = false;
      for (int32_t i = s + 1; i <= end; ++i) {
        const ZGMLine& more = lines_[i];
        if (more.kind == ZGM_BLNK) blank = true;
        if (more.textLength == 0) continue;
        StringBuilder::appendChar(work_, options_.joiner);
        if (more.kind == ZGM_PLN)
          StringBuilder::appendN(work_, more.text, more.textLength);
        else
          StringBuilder::appendN(work_, more.raw, more.rawLength);
      }
      ZGMNode* node = newNode(blank ? ZGM_PAR : ZGM_PLN, s);
      if (node) node->text = makeText(StringBuilder::c_str(work_), work_.length);
      parent->addChild(node);
    } else if (isListKind(kind)) {
      ZGMNode* list = newNode(kind, s);
      if (list) buildList(s, end, list, depth + 1, result);
      parent->addChild(list);
    } else if (isHeading(kind)) {
      ZGMNode* heading = newNode(kind, s);
      if (heading) heading->text = makeText(line.text, line.textLength);
      parent->addChild(heading);
      end = s;
    } else if (kind == ZGM_BLKQ) {
      buildQuote(s, end, parent, depth, result);
    } else {
      result.raise(kZGMStructureError, s + 1);
      end = s;
    }
    s = end + 1;
    if (!keepGoing(result)) return;
  }
}

void ZGMParser::buildList(int32_t first, int32_t last, ZGMNode* list, int32_t depth, ZGMParseResult& result) {
  const int32_t kind = lines_[first].kind;
  const int32_t indent = lines_[first].indent;
  ZE::Table<int32_t> items(0);
  int32_t blanks = 0;
  for (int32_t i = first; i <= last; ++i) {
    const ZGMLine& line = lines_[i];
    if (line.kind == ZGM_BLNK) {
      ++blanks;
      continue;
    }
    if (line.indent == indent && (line.kind == kind || (blanks == 0 && isListKind(line.kind)))) items.append(i);
  }
  const int32_t n = items.count();
  const int32_t contentKind = blanks >= 1 && blanks >= n - 1 ? ZGM_PAR : ZGM_PLN;
  if (n == 0) {
    result.raise(kZGMStructureError, first);
    return;
  }
  for (int32_t k = 0; k < n; ++k) {
    const int32_t s = items[k];
    const int32_t e = k + 1 < n ? items[k + 1] - 1 : last;
    const ZGMLine& line = lines_[s];
    StringBuilder::clear(work_);
    StringBuilder::appendN(work_, line.text, line.textLength);
    int32_t i = s + 1;
    for (; i <= e && lines_[i].kind == ZGM_PLN; ++i) {
      StringBuilder::appendChar(work_, options_.joiner);
      StringBuilder::appendN(work_, lines_[i].text, lines_[i].textLength);
    }
    ZGMNode* item = newNode(ZGM_LI, s);
    if (!item) continue;
    ZGMNode* content = newNode(contentKind, -1);
    if (content) content->text = makeText(StringBuilder::c_str(work_), work_.length);
    item->addChild(content);
    if (i <= e) buildBlocks(i, e, item, depth + 1, result);
    if (keepGoing(result)) {
      list->addChild(item);
    } else {
      delete item;
      return;
    }
  }
}

void ZGMParser::buildQuote(int32_t first, int32_t last, ZGMNode* parent, int32_t depth, ZGMParseResult& result) {
  StringBuilder quote;
  StringBuilder::init(quote, 256, 1.6f);
  for (int32_t i = first; i <= last; ++i) {
    StringBuilder::appendN(quote, lines_[i].text, lines_[i].textLength);
    StringBuilder::appendChar(quote, '\n');
  }
  ZGMParserOptions options = options_;
  options.flags &= static_cast<uint8_t>(~1u);
  options.tabWidth = 2;
  ZGMParser inner(options);
  inner.inlinePass_ = false;
  inner.depthBase_ = depth + 1;
  ZGMParseResult innerResult = inner.parse(StringBuilder::c_str(quote));
  StringBuilder::release(quote);

  ZGMNode* node = nullptr;
  if (!innerResult.failed() || (options_.flags & 4)) {
    node = inner.root_;
    inner.root_ = nullptr;
    node->kind = ZGM_BLKQ;
    node->line = first;
  } else {
    node = newNode(ZGM_BLKQ, first);
  }
  parent->addChild(node);
  if (innerResult.line >= 0) innerResult.line += first;
  result.merge(innerResult);
}

void ZGMParser::applyInlineMarkup(ZGMNode* node, int32_t depth, ZGMParseResult& result) {
  if (!node->text.empty()) {
    const char* t = node->text.c_str();
    const int32_t n = static_cast<int32_t>(std::strlen(t));
    int32_t stars = 0, underscores = 0;
    bool backslash = false;
    for (int32_t i = 0; i < n; ++i) {
      if (t[i] == '\\') {
        backslash = true;
        ++i;
      } else if (t[i] == '*') {
        ++stars;
      } else if (t[i] == '_') {
        ++underscores;
      }
    }
    if (stars >= 2 || underscores >= 2) {
      SegmentSplitter splitter(t, n);
      ZE::Table<Segment>& segments = splitter.split();
      const int32_t count = segments.count();
      if (depth + 1 > kMaxDepth) {
        result.raise(kZGMStructureError, node->line + 1);
      } else if (count == 0 || (count == 1 && (segments[0].text == node->text ||
                                               !std::strstr(t, segments[0].text.text())))) {
        result.raise(kZGMUnformedRun, node->line + 1);
      } else if (count == 1 && node->kind == ZGM_PLN) {
        node->kind = segments[0].kind;
        node->text = segments[0].text;
      } else {
        for (int32_t k = 0; k < count; ++k) {
          ZGMNode* child = newNode(segments[k].kind, node->line);
          if (child) child->text = segments[k].text;
          node->insertChild(k, child);
        }
        node->text.reset();
        if (count > 1 && node->kind == ZGM_PLN) node->kind = ZGM_CMPS;
      }
    } else if (backslash) {
      node->text = unescape(t, n);
    }
  }
  for (int32_t k = 0; k < node->childCount(); ++k) applyInlineMarkup(node->child(k), depth + 1, result);
}

void ZGMParser::dumpTree(const ZGMNode* node, StringBuilder& out, int depth) {
  if (!node) return;
  for (int d = 0; d < depth; ++d) StringBuilder::append(out, "|     ");
  StringBuilder::append(out, "+[");
  StringBuilder::append(out, zgmKindLabel(node->kind));
  StringBuilder::append(out, "]");
  if (!node->text.empty()) {
    StringBuilder::append(out, " : ");
    StringBuilder::append(out, node->text.c_str());
  }
  StringBuilder::appendChar(out, '\n');
  for (int32_t k = 0; k < node->childCount(); ++k) dumpTree(node->child(k), out, depth + 1);
}

void ZGMParser::translate(ZGMTranslator& translator) {
  if (!root_) return;
  translator.setSizeHint(work_.step);
  emitNode(root_, translator);
}

void ZGMParser::emitNode(const ZGMNode* node, ZGMTranslator& translator) const {
  const int32_t kind = node->kind;
  switch (kind) {
    case ZGM_DOC: translator.beginDocument(node); break;
    case ZGM_UNLI:
    case ZGM_OLNU:
    case ZGM_OLAL: translator.beginList(kind - ZGM_UNLI); break;
    case ZGM_LI: translator.beginListItem(node); break;
    case ZGM_BOLD: translator.beginStrong(node); break;
    case ZGM_ITAL: translator.beginEmphasis(node); break;
    case ZGM_BLKQ: translator.beginQuote(node); break;
    case ZGM_PAR: translator.beginParagraph(node); break;
    case ZGM_CMPS: translator.beginSpan(node); break;
    default:
      if (isHeading(kind)) translator.beginHeading(kind - 10);
      break;
  }
  if (!node->text.empty()) translator.text(node->text.c_str());
  for (int32_t k = 0; k < node->childCount(); ++k) emitNode(node->child(k), translator);
  switch (kind) {
    case ZGM_DOC: translator.endDocument(); break;
    case ZGM_UNLI:
    case ZGM_OLNU:
    case ZGM_OLAL: translator.endList(kind - ZGM_UNLI); break;
    case ZGM_LI: translator.endListItem(); break;
    case ZGM_BOLD: translator.endStrong(); break;
    case ZGM_ITAL: translator.endEmphasis(); break;
    case ZGM_BLKQ: translator.endQuote(); break;
    case ZGM_PAR: translator.endParagraph(); break;
    case ZGM_CMPS: translator.endSpan(); break;
    default:
      if (isHeading(kind)) translator.endHeading(kind - 10);
      break;
  }
}
