// ZubraMarkdown, the installer's own markup for page texts: the parser that turns a
// text into a tree of blocks and inline runs, handed to a ZGMTranslator.
#pragma once

#include <cstdint>
#include <new>

#include "system/zutils/string_builder.h"
#include "system/zutils/table.h"

class ZGMTranslator;

struct ZGMParserOptions {
  // Bit 0: a list line right after a text line continues the text; bit 1: "a. "
  // lines are lettered items; bit 2: keep going after an error; bit 3: check UTF-8.
  uint8_t flags = 0;
  int32_t tabWidth = 4;
  char joiner = ' ';
  ZUtils::StringBuilder* debugSink = nullptr;
};

enum ZGMParseFlag : uint8_t {
  kZGMNullText = 1,
  kZGMEmptyText = 2,
  kZGMStructureError = 8,
  kZGMUnformedRun = 16,
  kZGMInvalidUtf8 = 32,
};

struct ZGMParseResult {
  uint8_t flags = 0;
  int32_t line = -1;      // earliest line that caused an error, -1 for none
  int32_t position = -1;  // byte in that line, for invalid UTF-8

  bool failed() const { return flags != 0; }
  void raise(uint8_t flag, int32_t atLine, int32_t atPosition = -1);
  void merge(const ZGMParseResult& other);
};

enum ZGMNodeKind : int32_t {
  ZGM_NONE = 0,
  ZGM_BLNK = 1,
  ZGM_DOC = 2,
  ZGM_PLN = 3,
  ZGM_PAR = 4,
  ZGM_BOLD = 5,
  ZGM_ITAL = 6,
  ZGM_UNLI = 7,
  ZGM_OLNU = 8,
  ZGM_OLAL = 9,
  ZGM_LI = 10,
  ZGM_H1 = 11,
  ZGM_H6 = 16,
  ZGM_BLKQ = 17,
  ZGM_CMPS = 18,
};

// The debug dumps' four-character label of a kind ("????" outside the table).
const char* zgmKindLabel(int32_t kind);

// A node of the tree. Nodes and their texts live in the parser's pool and go with
// the tree; a node's children are linked in order.
struct ZGMNode {
  int32_t kind = ZGM_NONE;
  int32_t line = -1;
  char* text = nullptr;  // zero-terminated when textLength > 0
  int32_t textLength = 0;
  int32_t childCount = 0;
  ZGMNode* firstChild = nullptr;
  ZGMNode* lastChild = nullptr;
  ZGMNode* next = nullptr;

  bool hasText() const { return textLength > 0; }
  const char* textOrEmpty() const { return textLength > 0 ? text : ""; }
  void addChild(ZGMNode* node);
  void dropText() {
    text = nullptr;
    textLength = 0;
  }
};

// The memory of one tree: nodes and texts in large blocks, freed together.
class ZGMNodePool {
 public:
  ZGMNodePool() = default;
  ~ZGMNodePool() { release(); }
  ZGMNodePool(const ZGMNodePool&) = delete;
  ZGMNodePool& operator=(const ZGMNodePool&) = delete;

  // Frees every node and text; the next block holds at least sizeHint bytes.
  void reset(int64_t sizeHint);
  ZGMNode* newNode(int32_t kind, int32_t line) {
    auto* node = new (take(sizeof(ZGMNode))) ZGMNode;
    node->kind = kind;
    node->line = line;
    return node;
  }
  // Room for length characters and a terminator, and fifteen bytes more that the
  // searches may read.
  char* newText(int64_t length) { return static_cast<char*>(take(length + 16)); }

 private:
  void* take(int64_t size) {
    size = (size + 7) & ~int64_t{7};
    if (size > room_) return takeBlock(size);
    void* out = free_;
    free_ += size;
    room_ -= size;
    return out;
  }
  // take() when the current block is full.
  void* takeBlock(int64_t size);
  void release();

  struct Block {
    Block* previous;
    int64_t size;
  };
  Block* blocks_ = nullptr;
  char* free_ = nullptr;
  int64_t room_ = 0;
  int64_t nextSize_ = 4096;
};

// An inline run found in a node's text: inside that text, or in the pool.
struct ZGMSegment {
  int32_t kind;
  char* text;
  int32_t length;
  bool markerFree;  // no marker or backslash in the text
};

// One input line. The texts point into the parser's copy of the input, which
// lives as long as the lines.
struct ZGMLine {
  const char* raw = nullptr;  // as split, with its leading blanks
  int32_t rawLength = 0;
  const char* text = nullptr;  // after the line's marker
  int32_t textLength = 0;
  int32_t kind = ZGM_BLNK;
  int32_t indent = 0;
};

class ZGMParser {
 public:
  explicit ZGMParser(const ZGMParserOptions& options);
  ~ZGMParser();
  ZGMParser(const ZGMParser&) = delete;
  ZGMParser& operator=(const ZGMParser&) = delete;

  // Replaces the tree; a null or empty text leaves the old one.
  ZGMParseResult parse(const char* text);
  // Walks the tree into the translator; nothing without a tree.
  void translate(ZGMTranslator& translator);

  const ZGMNode* root() const { return root_; }
  void setInlinePass(bool on) { inlinePass_ = on; }
  // One line per node, depth first, as the debug sink receives it.
  static void dumpTree(const ZGMNode* node, ZUtils::StringBuilder& out, int depth = 0);

  // Deeper trees are refused as structural errors: the walks recurse.
  static constexpr int32_t kMaxDepth = 100;

 private:
  void splitLines();
  void classify(ZGMLine& line) const;
  ZGMParseResult checkUtf8() const;
  int32_t findBlockEnd(int32_t start) const;
  void buildBlocks(int32_t first, int32_t last, ZGMNode* parent, int32_t depth, ZGMParseResult& result);
  void buildList(int32_t first, int32_t last, ZGMNode* list, int32_t depth, ZGMParseResult& result);
  void buildQuote(int32_t first, int32_t last, ZGMNode* parent, int32_t depth, ZGMParseResult& result);
  void applyInlineMarkup(ZGMNode* node, int32_t depth, ZGMParseResult& result);
  void emitNode(const ZGMNode* node, ZGMTranslator& translator) const;
  void emitText(const ZGMNode* node, ZGMTranslator& translator) const;
  ZGMNode* textNode(int32_t kind, int32_t line, const char* text, int64_t length);
  bool keepGoing(const ZGMParseResult& result) const { return !result.failed() || (options_.flags & 4); }

  ZGMParserOptions options_;
  bool inlinePass_ = true;
  int32_t depthBase_ = 0;  // depth of the quote a nested parser fills
  ZUtils::StringBuilder work_;
  ZGMNodePool ownPool_;
  ZGMNodePool* pool_ = &ownPool_;  // a quote's parser fills the outer parser's pool
  ZGMNode* root_ = nullptr;

  char* copy_ = nullptr;  // the input without CR characters, when it had any
  const char* input_ = nullptr;
  int64_t inputLength_ = 0;
  ZE::Table<ZGMLine> lines_{0};
  ZE::Table<ZGMSegment> segments_{0};
};
