/*
 * Turns marked-up text into a tree of nodes and plays that tree to a translator. parse() cuts the
 * input into classified lines, buildBlocks() groups them by the ranges that findBlockEnd() gives,
 * and applyInlineMarkup() then splits node texts into bold, italic and plain runs. Lines only
 * point into the input or its copy without CR, while node texts are copies in the pool, so the
 * inline pass can write terminators and drop backslashes in place. A quote goes through a second
 * parser that shares the pool. translate() walks the tree of root_, so it needs a parse() first.
 */
#include "frontends/markup/zgm_parser.h"

#include <cstring>
#include <new>

#include "frontends/markup/byte_scan.h"
#include "frontends/markup/zgm_translator.h"
#include "system/zutils/heap.h"

namespace {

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
  // The end comes from the raw line, so raw and rawLength must be set before; splitLines() fills
  // them before it calls classify().
  const char* end = line.raw + line.rawLength;
  while (from < end && isBlank(static_cast<unsigned char>(*from))) ++from;
  line.text = from;
  line.textLength = static_cast<int32_t>(end - from);
}

ZUtils::ExceptionMsg outOfMemory() {
  return ZUtils::ExceptionMsg("[ZGMParser] Could not allocate memory");
}

// Bits of the sixteen bytes at p that lie before end.
uint32_t blockBits(const char* p, const char* end) {
  // Needs p < end. With 5 bytes left the mask is (1 << 5) - 1 = 31, so hits in the 11 bytes past
  // the end are dropped.
  return end - p >= 16 ? 0xFFFFu : (1u << (end - p)) - 1;
}

// The next marker or backslash before end, or null. The tree's texts have room
// to read past them (ZGMNodePool::newText), so whole blocks are read.
const char* nextSpecial(const char* p, const char* end) {
  // The second block's bits are moved up by 16, so one 32-bit mask covers both blocks and its
  // lowest set bit is the offset of the earliest hit.
  for (; end - p >= 32; p += 32) {
    const uint32_t mask = markup_scan::matchMask(p, '*', '_', '\\') | markup_scan::matchMask(p + 16, '*', '_', '\\') << 16;
    if (mask) return p + __builtin_ctz(mask);
  }
  for (; end - p >= 16; p += 16)
    if (uint32_t mask = markup_scan::matchMask(p, '*', '_', '\\')) return p + __builtin_ctz(mask);
  // For the last 1 to 15 bytes a full block is still read; the mask keeps a marker left past the
  // end from being returned.
  if (p < end)
    if (uint32_t mask = markup_scan::matchMask(p, '*', '_', '\\') & blockBits(p, end)) return p + __builtin_ctz(mask);
  return nullptr;
}

bool isSpecial(char c) {
  return c == '*' || c == '_' || c == '\\';
}

// Whether a text holds two stars or two underscores that no backslash escapes,
// and whether it holds a backslash (told only when it does not).
bool hasRunMarkers(const char* t, const char* end, bool& backslash) {
  int32_t stars = 0, underscores = 0;
  const char* p = t;
  // Without a backslash every marker counts: whole blocks at a time.
  for (; p < end; p += 16) {
    // Both blocks are clean: this step and the loop's own step together move 32 bytes on.
    if (end - p >= 32 && !(markup_scan::matchMask(p, '*', '_', '\\') | markup_scan::matchMask(p + 16, '*', '_', '\\'))) {
      p += 16;
      continue;
    }
    const uint32_t special = markup_scan::matchMask(p, '*', '_', '\\') & blockBits(p, end);
    if (!special) continue;
    // The loop stops with p at the start of this block and nothing of it counted, so the slower
    // loop below can count it from its first byte without counting a marker twice.
    if (markup_scan::matchMask(p, '\\') & special) break;
    const uint32_t star = markup_scan::matchMask(p, '*') & special;
    // star & (star - 1) clears the lowest bit, so a rest other than zero means at least two stars.
    // For 0b10100 it leaves 0b10000 and adds 2; more than two need not be told apart.
    stars += star ? ((star & (star - 1)) ? 2 : 1) : 0;
    const uint32_t underscore = special & ~star;
    underscores += underscore ? ((underscore & (underscore - 1)) ? 2 : 1) : 0;
    if (stars >= 2 || underscores >= 2) return true;
  }
  // If the loop above reached the end, p is at or past end and nextSpecial() returns null at once.
  // Otherwise this loop goes from marker to marker and steps over the character after a backslash,
  // so that "\*" counts as no star.
  for (p = nextSpecial(p, end); p; p = nextSpecial(p + 1, end)) {
    if (*p == '\\') {
      backslash = true;
      if (++p == end) break;
    } else if (*p == '*') {
      ++stars;
    } else {
      ++underscores;
    }
  }
  return stars >= 2 || underscores >= 2;
}

// n bytes of the input into a text of the pool, sixteen at a time where the
// input goes on that far: the text's room past its end takes the last copy.
void copyLine(char* out, const char* from, int64_t n, const char* inputEnd) {
  // The length is rounded up to whole blocks: for n = 20, 32 input bytes must be left. The up to
  // 15 extra bytes in out are overwritten by the next piece or stay behind the terminator.
  if (inputEnd - from >= ((n + 15) & ~int64_t{15}))
    for (int64_t i = 0; i < n; i += 16) markup_scan::copy16(out + i, from + i);
  else
    std::memcpy(out, from, static_cast<size_t>(n));
}

using Segment = ZGMSegment;

// The inline runs of a node's text, left to right (see applyInlineMarkup). Every
// segment ends at a marker or at the end of the text, so a segment can be
// terminated in place once the node gives its text up.
class SegmentSplitter {
 public:
  SegmentSplitter(char* text, int32_t length, ZE::Table<Segment>& segments, ZGMNodePool& pool)
      : t_(text), n_(length), segments_(segments), pool_(pool) {
    // The table belongs to the parser and is used again for each node, so the segments of one
    // split must be taken over before the next splitter is made.
    segments_.clear();
  }

  // Goes from marker to marker and cuts off a run wherever one opens and closes; what lies between
  // runs becomes plain segments. "a *b* c" gives the plain "a ", the italic "b" and the plain "
  // c": the run is found at 2, uses 3 characters, and pendingStart_ moves to 5.
  void split() {
    int32_t pos = 0;
    while (pos < n_) {
      const char* special = nextSpecial(t_ + pos, t_ + n_);
      if (!special) break;
      pos = static_cast<int32_t>(special - t_);
      if (t_[pos] == '\\') {
        // The backslash and the character it escapes stay in the text here. Marking the segment
        // makes applyInlineMarkup() visit it again, and that visit is what drops the backslash.
        pendingMarked_ = true;
        pos += pos + 1 < n_ ? 2 : 1;
        continue;
      }
      // The order of the two tries does not make "**" italic: a run of one needs a different
      // character after its marker, so a double marker falls through to the second try.
      int32_t used = matchEmphasisRun(pos, 1, ZGM_ITAL);
      if (!used) used = matchEmphasisRun(pos, 2, ZGM_BOLD);
      if (!used) {
        pendingMarked_ = true;
        ++pos;
        continue;
      }
      pos += used;
      // The character after a run is plain, never the start of another run.
      if (pos < n_ && isSpecial(t_[pos++])) pendingMarked_ = true;
    }
    if (pendingStart_ < n_) add(ZGM_PLN, t_ + pendingStart_, n_ - pendingStart_, pendingMarked_);
  }

 private:
  void add(int32_t kind, char* text, int32_t length, bool marked) {
    segments_.append(Segment{kind, text, length, !marked});
  }

  // Consumed length, 0 when no run opens at pos.
  int32_t matchEmphasisRun(int32_t pos, int32_t n, int32_t kind) {
    const char marker = t_[pos];
    for (int32_t k = 1; k < n; ++k)
      if (pos + k >= n_ || t_[pos + k] != marker) return 0;
    const int32_t content = pos + n;
    // The first content character must differ from the marker, so empty runs and longer rows of
    // markers do not open here. For "***x" both tries fail at the first star, and bold can open at
    // the second.
    if (content >= n_ || t_[content] == marker) return 0;
    bool contentMarked = false;
    for (int32_t i = content; i < n_;) {
      const char* special = nextSpecial(t_ + i, t_ + n_);
      if (!special) break;
      i = static_cast<int32_t>(special - t_);
      if (t_[i] == '\\') {
        contentMarked = true;
        i += 2;
        continue;
      }
      bool closing = t_[i] == marker && i + n <= n_;
      for (int32_t k = 1; closing && k < n; ++k) closing = t_[i + k] == marker;
      // A closing counts only if no further marker follows it. In "**a***" the pair at 3 is
      // refused because of the star at 5, the pair at 4 is accepted, and the content is "a*".
      if (closing && (i + n >= n_ || t_[i + n] != marker)) {
        if (pendingStart_ < pos) add(ZGM_PLN, t_ + pendingStart_, pos - pendingStart_, pendingMarked_);
        add(kind, t_ + content, i - content, contentMarked);
        pendingStart_ = i + n;
        pendingMarked_ = false;
        return i + n - pos;
      }
      // A marker that does not close this run may belong to a run inside it, so the content is
      // marked for a later visit.
      contentMarked = true;
      ++i;
    }
    // No closing: the rest of the text is plain, its opening marker with it.
    if (pendingStart_ < pos) {
      // Pending text and the unclosed rest become one segment. For "a **b" it equals the node's
      // whole text, by which applyInlineMarkup() recognises that no run was formed and raises
      // kZGMUnformedRun.
      add(ZGM_PLN, t_ + pendingStart_, n_ - pendingStart_, true);
    } else if (segments_.count() > 0) {
      Segment& last = segments_[segments_.count() - 1];
      char* joined = pool_.newText(static_cast<int64_t>(last.length) + (n_ - pos));
      std::memcpy(joined, last.text, static_cast<size_t>(last.length));
      std::memcpy(joined + last.length, t_ + pos, static_cast<size_t>(n_ - pos));
      last.text = joined;
      last.length += n_ - pos;
      last.markerFree = false;
      joined[last.length] = 0;
    } else {
      add(ZGM_PLN, t_ + pos, n_ - pos, true);
    }
    // With pendingStart_ and the returned length both reaching the end, split() leaves its loop
    // and adds no trailing piece.
    pendingStart_ = n_;
    return n_ - pos;
  }

  char* t_;
  int32_t n_;
  int32_t pendingStart_ = 0;
  bool pendingMarked_ = false;  // a marker or backslash seen since pendingStart_
  ZE::Table<Segment>& segments_;
  ZGMNodePool& pool_;
};

// A backslash before one of \ * _ # + - . is dropped, in place.
int32_t unescapeInPlace(char* t, int32_t n) {
  // The write position never passes the read position, so one buffer is enough. "1\. a" shrinks
  // from 5 to 4 characters, while "a\b" keeps its backslash because b is not in the list.
  int32_t out = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (t[i] == '\\' && i + 1 < n && std::strchr("\\*_#+-.", t[i + 1])) ++i;
    t[out++] = t[i];
  }
  t[out] = 0;
  return out;
}

}  // namespace

// Goes through merge() so that a new finding follows the same rule as a whole result: flags add
// up, and the position kept is that of the earliest line.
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
  // The kind is the index, so the order must follow the ZGM_ values up to ZGM_CMPS. Each label is
  // four characters wide, which keeps the debug columns aligned.
  static const char* const labels[] = {"NONE", "BLNK", "DOC ", "PLN ", "PAR ", "BOLD", "ITAL",
                                       "UNLI", "OLNU", "OLAL", " LI ", " H1 ", " H2 ", " H3 ",
                                       " H4 ", " H5 ", " H6 ", "BLKQ", "CMPS"};
  return kind >= 0 && kind <= ZGM_CMPS ? labels[kind] : "????";
}

// Appends at the tail through lastChild without walking the siblings. node->next is not touched,
// so a node that is already linked would bring its following siblings along.
void ZGMNode::addChild(ZGMNode* node) {
  if (!node) return;
  if (lastChild)
    lastChild->next = node;
  else
    firstChild = node;
  lastChild = node;
  ++childCount;
}

// Walks the blocks from newest to oldest and ends the life of all nodes and texts taken from them.
// The link is read before its block is freed, since it is stored inside that block.
void ZGMNodePool::release() {
  while (blocks_) {
    Block* previous = blocks_->previous;
    ZUtils::heapFree(blocks_);
    blocks_ = previous;
  }
  free_ = nullptr;
  room_ = 0;
}

void ZGMNodePool::reset(int64_t sizeHint) {
  release();
  nextSize_ = sizeHint > 4096 ? sizeHint : 4096;
}

// Starts a new block and serves the request from its front. What was left of the former block is
// given up, but the block stays in the chain and is freed with the others.
void* ZGMNodePool::takeBlock(int64_t size) {
  // The 64 extra bytes leave space for the block header and its rounding. With nextSize_ at 4096,
  // a request of 5000 gets a block of 5064 bytes.
  int64_t blockSize = nextSize_ > size + 64 ? nextSize_ : size + 64;
  auto* block = static_cast<Block*>(ZUtils::heapAlloc(static_cast<uint64_t>(blockSize)));
  // Thrown before blocks_ or free_ change, so the pool can still be released or used after a
  // failed allocation.
  if (!block) throw outOfMemory();
  block->previous = blocks_;
  block->size = blockSize;
  blocks_ = block;
  // The header size is rounded up to a multiple of 8, so that what follows keeps the block's
  // alignment to 8 bytes.
  free_ = reinterpret_cast<char*>(block) + ((sizeof(Block) + 7) & ~size_t{7});
  room_ = blockSize - (free_ - reinterpret_cast<char*>(block));
  // Doubling keeps the number of blocks small for large trees; it stops once the size has reached
  // 16 MiB.
  if (nextSize_ < (int64_t{1} << 24)) nextSize_ *= 2;
  void* out = free_;
  free_ += size;
  room_ -= size;
  return out;
}


ZGMParser::ZGMParser(const ZGMParserOptions& options) : options_(options) {
  StringBuilder::init(work_, 8192, 1.6f);
}

ZGMParser::~ZGMParser() {
  StringBuilder::release(work_);
  ZUtils::heapFree(copy_);
}

// Copies the text into the pool because line texts point into the input, which the tree must
// outlive and the inline pass must not write to. For an empty text the node gets none.
ZGMNode* ZGMParser::textNode(int32_t kind, int32_t line, const char* text, int64_t length) {
  ZGMNode* node = pool_->newNode(kind, line);
  if (length > 0) {
    node->text = pool_->newText(length);
    std::memcpy(node->text, text, static_cast<size_t>(length));
    node->text[length] = 0;
    node->textLength = static_cast<int32_t>(length);
  }
  return node;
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

  // Lines point into the text while it is parsed; only CR characters need a copy.
  const char* cr = static_cast<const char*>(std::memchr(text, '\r', length));
  // Without a CR the lines point straight into the caller's text, so it must stay unchanged until
  // parse() returns. The tree holds copies and does not need it afterwards.
  if (!cr) {
    input_ = text;
    inputLength_ = static_cast<int64_t>(length);
  } else {
    // The copy's memory is kept for the next call. If growing fails, copy_ still owns the old
    // memory and the destructor frees it. Dropping characters only shortens the text, so length +
    // 1 bytes are enough.
    char* copy = static_cast<char*>(ZUtils::heapRealloc(copy_, length + 1));
    if (!copy) throw outOfMemory();
    copy_ = copy;
    char* out = copy_;
    for (const char* p = text; *p;) {
      // Copies the stretches between CR characters. "a\r\nb" becomes "a\nb", and a CR on its own
      // vanishes without ending a line: "a\rb" becomes "ab".
      const char* next = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(text + length - p)));
      const char* stop = next ? next : text + length;
      std::memcpy(out, p, static_cast<size_t>(stop - p));
      out += stop - p;
      p = next ? next + 1 : stop;
    }
    *out = 0;
    input_ = copy_;
    inputLength_ = out - copy_;
  }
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
  // translate() hands this step to the translator as its size hint, so for long inputs it is
  // raised to the input length plus the terminator.
  if (static_cast<int64_t>(length) + 1 > work_.step) StringBuilder::setStep(work_, static_cast<int32_t>(length + 1));
  // Texts of the tree add up to about the input twice over (blocks, then runs).
  root_ = nullptr;
  // Resetting frees the tree of the previous parse. A quote's parser works in the pool of the
  // outer parser, and a reset there would free the outer tree while it is being built.
  if (pool_ == &ownPool_) ownPool_.reset(3 * static_cast<int64_t>(length) + 1024);
  root_ = pool_->newNode(ZGM_DOC, -1);

  if (keepGoing(result)) buildBlocks(0, lines_.count() - 1, root_, depthBase_, result);
  if (sink) {
    StringBuilder::append(*sink, "\n\n============ Topology Tree: ============\n\n");
    dumpTree(root_, *sink);
    StringBuilder::append(*sink, "\n\n");
  }
  // Runs only after the whole block tree stands, so a single walk covers quotes too; buildQuote()
  // switches the pass off for its inner parser.
  if (keepGoing(result) && inlinePass_) applyInlineMarkup(root_, depthBase_, result);
  if (sink) {
    StringBuilder::append(*sink, "\n\n============ Finalized Tree: ============\n\n");
    dumpTree(root_, *sink);
    StringBuilder::append(*sink, "\n\n");
  }
  return result;
}

void ZGMParser::splitLines() {
  const char* const end = input_ + inputLength_;
  lines_.clear();
  // About one line in every 32 bytes; a text of shorter lines grows the table.
  const int64_t estimate = inputLength_ / 32 + 16;
  // Only a first guess, limited to what the table's 32-bit count can hold.
  lines_.ensureCapacity(static_cast<int32_t>(estimate < INT32_MAX ? estimate : INT32_MAX));
  const char* start = input_;
  auto add = [&](const char* stop) {
    if (lines_.count() == INT32_MAX) throw ZUtils::ExceptionMsg("[ZGMParser] Too many lines");
    ZGMLine line;
    line.raw = start;
    line.rawLength = static_cast<int32_t>(stop - start);
    classify(line);
    lines_.append(std::move(line));
    start = stop + 1;
  };
  const char* p = input_;
  for (; end - p >= 32; p += 32) {
    uint32_t feeds = markup_scan::matchMask(p, '\n') | markup_scan::matchMask(p + 16, '\n') << 16;
    // Each round takes the lowest set bit and then clears it, so lines are added in text order.
    for (; feeds; feeds &= feeds - 1) add(p + __builtin_ctz(feeds));
  }
  for (; end - p >= 16; p += 16)
    for (uint32_t feeds = markup_scan::matchMask(p, '\n'); feeds; feeds &= feeds - 1) add(p + __builtin_ctz(feeds));
  for (; p < end; ++p)
    if (*p == '\n') add(p);
  add(end);
  // The last line is always blank.
  if (inputLength_ > 0 && end[-1] != '\n') {
    if (lines_.count() == INT32_MAX) throw ZUtils::ExceptionMsg("[ZGMParser] Too many lines");
    ZGMLine blank;
    blank.raw = end;
    lines_.append(blank);
  }
}

// Works out the indent level, the kind and the text of a line without copying. raw and rawLength
// stay whole, because buildBlocks() and checkUtf8() go back to them.
void ZGMParser::classify(ZGMLine& line) const {
  const char* p = line.raw;
  const char* end = line.raw + line.rawLength;
  int32_t levels = 0, spaces = 0;
  // Blanks are all at or below the space.
  for (; p < end && static_cast<unsigned char>(*p) <= ' ' && isBlank(static_cast<unsigned char>(*p)); ++p) {
    // A tab counts as one level and so does each group of tabWidth spaces; a tab drops the spaces
    // counted before it.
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
  // A few spaces that make no full level still count as 1. With a tabWidth of 4, one to seven
  // spaces give level 1 and eight give level 2.
  line.indent = levels == 0 && spaces > 0 ? 1 : levels;
  // Looking ahead past the line gives 0, which matches no marker, so a line is never judged by the
  // characters of the next one.
  auto at = [&](const char* q) -> char { return q < end ? *q : 0; };
  char c = *p;
  // Most lines are text: neither a marker nor a letter and a full stop.
  if (static_cast<unsigned char>(c) > '>' && (at(p + 1) != '.' || !(options_.flags & 2))) {
    line.kind = ZGM_PLN;
    line.text = p;  // p is not blank
    line.textLength = static_cast<int32_t>(end - p);
    return;
  }
  // Only a lower-case letter with a full stop and then a blank or the line's end is an item: "a.
  // x" is one, "a.b" is text.
  if ((options_.flags & 2) && c >= 'a' && c <= 'z' && at(p + 1) == '.' &&
      (p + 2 == end || at(p + 2) == '\t' || at(p + 2) == ' ')) {
    line.kind = ZGM_OLAL;
    setText(line, p + 2);
  } else if (c == '#') {
    int32_t level = 1;
    const char* q = p + 1;
    // Counting stops at six, so a seventh "#" is already part of the text. No blank is needed
    // after the marks: "#a" is a first-level heading "a".
    while (level < 6 && at(q) == '#') {
      ++level;
      ++q;
    }
    line.kind = ZGM_H1 + level - 1;
    setText(line, q);
  } else if (c == '*' || c == '+' || c == '-') {
    // The blank is what tells a list item from other uses of the sign, so "-5" and "**bold**" stay
    // text and the latter reaches the inline pass.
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
    // "12. x" is an item and "3.5" is text. Unlike the letter form, "12." with nothing behind it
    // is text as well. The number itself is not kept.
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
    // Blanks that remain here are kept, as buildQuote() has this text parsed again and its
    // indentation counts there.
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

// Stops at the first malformed sequence and reports its line counted from 1 and its byte offset in
// the raw line, indentation included.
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
      // Continuation bytes are looked for only inside the line, so a sequence cut off by a line
      // end is malformed.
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

// Finds the last line, inclusive, of the block that begins at start, as a state machine over line
// kinds and indents. State 1 follows a line at the block's own level, 2 a blank, 3 a deeper line
// and 4 a text line that continues the block. For "- a", "b", "", "- c", "", "d" the states are 4,
// 2, 1, 2, and "d" then ends the block, so the result is 4.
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
        // Stays set for the rest of the block: after one blank, state 4 no longer lets in a list
        // line of another kind.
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
    // Blank lines before the next block belong to this one. For "a", "", "b" the result is 1, and
    // the blank inside the range is how buildBlocks() tells a paragraph from plain text.
    if (next == 0) return i - 1;
    state = next;
  }
  // A block that ends in blanks leaves out the final line, which splitLines() guarantees to be
  // blank. A text of the single line "a" thus stays plain text instead of becoming a paragraph.
  return state == 2 ? count - 2 : count - 1;
}

// Turns the lines first to last, both included, into children of parent, one block at a time.
// Lists and quotes lead back here through buildList() and the inner parser, and depth counts that
// nesting.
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
      int64_t length = line.textLength;
      bool blank = false;
      for (int32_t i = s + 1; i <= end; ++i) {
        const ZGMLine& more = lines_[i];
        if (more.kind == ZGM_BLNK) blank = true;
        // Must add up exactly what the copy loop below writes: a joiner and the text of each line
        // that is not empty. Lines of other kinds that joined the text go in raw, so their marker
        // and indentation are kept.
        if (more.textLength > 0) length += 1 + (more.kind == ZGM_PLN ? more.textLength : more.rawLength);
      }
      ZGMNode* node = pool_->newNode(blank ? ZGM_PAR : ZGM_PLN, s);
      if (length > 0) {
        char* text = pool_->newText(length);
        char* out = text;
        const char* const inputEnd = input_ + inputLength_;
        copyLine(out, line.text, line.textLength, inputEnd);
        out += line.textLength;
        for (int32_t i = s + 1; i <= end; ++i) {
          const ZGMLine& more = lines_[i];
          if (more.textLength == 0) continue;
          *out++ = options_.joiner;
          const char* piece = more.kind == ZGM_PLN ? more.text : more.raw;
          const int32_t n = more.kind == ZGM_PLN ? more.textLength : more.rawLength;
          copyLine(out, piece, n, inputEnd);
          out += n;
        }
        *out = 0;
        node->text = text;
        node->textLength = static_cast<int32_t>(length > INT32_MAX ? INT32_MAX : length);
      }
      parent->addChild(node);
    } else if (isListKind(kind)) {
      ZGMNode* list = pool_->newNode(kind, s);
      buildList(s, end, list, depth + 1, result);
      parent->addChild(list);
    } else if (isHeading(kind)) {
      parent->addChild(textNode(kind, s, line.text, line.textLength));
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

// Collects the lines that open items first, then builds each item from its line up to the one
// before the next item. Deeper lines do not open items here; they reach buildBlocks() as part of
// the item above them.
void ZGMParser::buildList(int32_t first, int32_t last, ZGMNode* list, int32_t depth, ZGMParseResult& result) {
  const int32_t kind = lines_[first].kind;
  const int32_t indent = lines_[first].indent;
  ZE::Table<int32_t> items(0);
  items.ensureCapacity(last - first + 1);  // one allocation for the list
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
  // Items hold paragraphs when there are at least as many blank lines as gaps between items: three
  // items need two. All blanks of the range count, also those inside an item or after the last
  // one.
  const int32_t contentKind = blanks >= 1 && blanks >= n - 1 ? ZGM_PAR : ZGM_PLN;
  if (n == 0) {
    result.raise(kZGMStructureError, first);
    return;
  }
  for (int32_t k = 0; k < n; ++k) {
    const int32_t s = items[k];
    const int32_t e = k + 1 < n ? items[k + 1] - 1 : last;
    const ZGMLine& line = lines_[s];
    // The item's text: its line and the text lines after it, joined (a zero
    // joiner adds nothing).
    const bool joined = options_.joiner != 0;
    int64_t length = line.textLength;
    int32_t i = s + 1;
    // Stops at the first line that is not text; from there the rest of the item, such as a nested
    // list, goes to buildBlocks(). For "- a", "b", "  - c" and a space as joiner the item's text
    // is "a b", 1 + 1 + 1 characters.
    for (; i <= e && lines_[i].kind == ZGM_PLN; ++i) length += lines_[i].textLength + (joined ? 1 : 0);
    ZGMNode* content = pool_->newNode(contentKind, -1);
    if (length > 0) {
      char* text = pool_->newText(length);
      char* out = text;
      const char* const inputEnd = input_ + inputLength_;
      copyLine(out, line.text, line.textLength, inputEnd);
      out += line.textLength;
      for (int32_t k = s + 1; k < i; ++k) {
        if (joined) *out++ = options_.joiner;
        copyLine(out, lines_[k].text, lines_[k].textLength, inputEnd);
        out += lines_[k].textLength;
      }
      *out = 0;
      content->text = text;
      content->textLength = static_cast<int32_t>(length > INT32_MAX ? INT32_MAX : length);
    }
    ZGMNode* item = pool_->newNode(ZGM_LI, s);
    item->addChild(content);
    if (i <= e) buildBlocks(i, e, item, depth + 1, result);
    if (!keepGoing(result)) return;  // the pool takes the unattached item back with the tree
    list->addChild(item);
  }
}

// Strings the quote's line texts together without their markers and parses them as a document of
// their own, whose root then becomes the quote node.
void ZGMParser::buildQuote(int32_t first, int32_t last, ZGMNode* parent, int32_t depth, ZGMParseResult& result) {
  StringBuilder quote;
  StringBuilder::init(quote, 256, 1.6f);
  for (int32_t i = first; i <= last; ++i) {
    StringBuilder::appendN(quote, lines_[i].text, lines_[i].textLength);
    StringBuilder::appendChar(quote, '\n');
  }
  ZGMParserOptions options = options_;
  // Inside a quote a list line directly after text starts a list instead of joining the text.
  options.flags &= static_cast<uint8_t>(~1u);
  options.tabWidth = 2;
  ZGMParser inner(options);
  // The outer inline pass also walks the quote's nodes. A pass here as well would treat texts
  // twice: "\*a\*" would lose its backslashes in the first and turn italic in the second.
  inner.inlinePass_ = false;
  // Counting goes on from the outer depth, so quotes within quotes meet kMaxDepth instead of
  // starting from zero each time.
  inner.depthBase_ = depth + 1;
  inner.pool_ = pool_;
  ZGMParseResult innerResult = inner.parse(StringBuilder::c_str(quote));
  // Only now can the text go: the inner parser's lines point into it, while the nodes hold pool
  // copies.
  StringBuilder::release(quote);

  ZGMNode* node = inner.root_;
  // A failed quote is replaced by an empty one unless flag 4 asks to keep what was built.
  if (!node || (innerResult.failed() && !(options_.flags & 4))) node = pool_->newNode(ZGM_BLKQ, first);
  node->kind = ZGM_BLKQ;
  node->line = first;
  parent->addChild(node);
  if (innerResult.line >= 0) innerResult.line += first;
  result.merge(innerResult);
}

// Replaces a text by its runs and then visits the children, where nested runs are found. "x **a
// *b* c**" first gives the plain "x " and a bold run; the visit to the bold node then gives it the
// three children "a ", the italic "b" and " c".
void ZGMParser::applyInlineMarkup(ZGMNode* node, int32_t depth, ZGMParseResult& result) {
  uint64_t markerFree = 0;  // bit k: the k-th run put before the children holds no marker
  int32_t runs = 0;
  if (node->hasText()) {
    char* t = node->text;
    const int32_t n = node->textLength;
    bool backslash = false;
    if (hasRunMarkers(t, t + n, backslash)) {
      SegmentSplitter(t, n, segments_, *pool_).split();
      const int32_t count = segments_.count();
      auto sameAsNode = [&](const Segment& segment) {
        return segment.length == n && std::memcmp(segment.text, t, static_cast<size_t>(n)) == 0;
      };
      auto inNode = [&](const Segment& segment) { return segment.text >= t && segment.text + segment.length <= t + n; };
      if (depth + 1 > kMaxDepth) {
        result.raise(kZGMStructureError, node->line + 1);
      } else if (count == 0 || (count == 1 && (sameAsNode(segments_[0]) || !inNode(segments_[0])))) {
        result.raise(kZGMUnformedRun, node->line + 1);
      } else {
        // Every segment ends at a marker or at the end, so it is terminated in place.
        for (int32_t k = 0; k < count; ++k) segments_[k].text[segments_[k].length] = 0;
        // A plain node that is one run from end to end becomes that run itself, its text now
        // starting inside the old buffer. A paragraph or heading keeps its kind and gets the run
        // as a child.
        if (count == 1 && node->kind == ZGM_PLN) {
          node->kind = segments_[0].kind;
          node->text = segments_[0].text;
          node->textLength = segments_[0].length;
        } else {
          // The runs take the place of the text, which comes before any children.
          ZGMNode* first = nullptr;
          ZGMNode* last = nullptr;
          runs = count;
          for (int32_t k = 0; k < count; ++k) {
            // Only the first 64 runs can be noted. Later ones are simply visited, which costs time
            // but gives the same tree.
            if (k < 64 && segments_[k].markerFree) markerFree |= uint64_t{1} << k;
            ZGMNode* child = pool_->newNode(segments_[k].kind, node->line);
            child->text = segments_[k].text;
            child->textLength = segments_[k].length;
            if (last)
              last->next = child;
            else
              first = child;
            last = child;
          }
          // Existing children, such as the nested list of an item, follow the runs, as the text
          // came before them. lastChild changes only if there were none.
          last->next = node->firstChild;
          if (!node->firstChild) node->lastChild = last;
          node->firstChild = first;
          node->childCount += count;
          node->dropText();
          if (count > 1 && node->kind == ZGM_PLN) node->kind = ZGM_CMPS;
        }
      }
    } else if (backslash) {
      // No run will be formed from this text, so its backslashes have done their work and can be
      // dropped.
      node->textLength = unescapeInPlace(t, n);
    }
  }
  // A run without markers has nothing left to apply.
  int32_t k = 0;
  // The recursion overwrites segments_, which is fine by now because the new children carry their
  // own pointers and lengths. k counts all children, but only the first `runs` of them have a bit
  // in markerFree.
  for (ZGMNode* child = node->firstChild; child; child = child->next, ++k)
    if (!(k < runs && k < 64 && (markerFree >> k & 1))) applyInlineMarkup(child, depth + 1, result);
}

void ZGMParser::dumpTree(const ZGMNode* node, StringBuilder& out, int depth) {
  if (!node) return;
  for (int d = 0; d < depth; ++d) StringBuilder::append(out, "|     ");
  StringBuilder::append(out, "+[");
  StringBuilder::append(out, zgmKindLabel(node->kind));
  StringBuilder::append(out, "]");
  if (node->hasText()) {
    StringBuilder::append(out, " : ");
    StringBuilder::appendN(out, node->text, node->textLength);
  }
  StringBuilder::appendChar(out, '\n');
  for (const ZGMNode* child = node->firstChild; child; child = child->next) dumpTree(child, out, depth + 1);
}

void ZGMParser::translate(ZGMTranslator& translator) {
  if (!root_) return;
  translator.setSizeHint(work_.step);
  emitNode(root_, translator);
}

void ZGMParser::emitText(const ZGMNode* node, ZGMTranslator& translator) const {
  // A zero joiner leaves a terminator inside a text.
  if (options_.joiner != 0)
    translator.textRun(node->text, node->textLength);
  else
    translator.text(node->text);
}

// Calls begin, own text, children and end in that order for each node. The two switches must name
// the same kinds, or the translator gets a begin without its end.
void ZGMParser::emitNode(const ZGMNode* node, ZGMTranslator& translator) const {
  const int32_t kind = node->kind;
  switch (kind) {
    case ZGM_DOC: translator.beginDocument(node); break;
    case ZGM_UNLI:
    case ZGM_OLNU:
    // The difference passes the list style as 0 for ZGM_UNLI, 1 for ZGM_OLNU and 2 for ZGM_OLAL.
    case ZGM_OLAL: translator.beginList(kind - ZGM_UNLI); break;
    case ZGM_LI: translator.beginListItem(node); break;
    case ZGM_BOLD: translator.beginStrong(node); break;
    case ZGM_ITAL: translator.beginEmphasis(node); break;
    case ZGM_BLKQ: translator.beginQuote(node); break;
    case ZGM_PAR: translator.beginParagraph(node); break;
    case ZGM_CMPS: translator.beginSpan(node); break;
    default:
      // ZGM_H1 has the value 11, so headings are passed as levels 1 to 6. Plain text also comes
      // here and gets no begin call.
      if (isHeading(kind)) translator.beginHeading(kind - 10);
      break;
  }
  if (node->hasText()) emitText(node, translator);
  for (const ZGMNode* child = node->firstChild; child; child = child->next) {
    // A plain run, the most common node, has no operations of its own.
    if (child->kind == ZGM_PLN && !child->firstChild) {
      if (child->hasText()) emitText(child, translator);
    } else {
      emitNode(child, translator);
    }
  }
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
