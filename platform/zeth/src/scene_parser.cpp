/*
 * Turns scene text into plugin instances and their parameter values, filed in the shared scene
 * state. A hand-written lexer keeps one token of lookahead in tok_; each parsing method starts on
 * the first token of its construct and, on success, leaves tok_ on the first token after it.
 * Values go through two stages: they are read as written into a Val, then checked against the
 * parameter's definition and converted. An include is parsed on the spot by a nested parser that
 * works on the same scene state, so instances, errors and budgets span the whole file tree. Syntax
 * and value errors are recorded and parsing resumes at the next parameter, block or token, while
 * running out of memory ends the parse. The functions at the end read files and open includes
 * confined to a folder.
 */
#include "scene_parser.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "zeth/progress_callback.h"
#include "zeth/valloc.h"

namespace ZUtils {

using zeth::CoreString;

namespace {

// The top file is at depth 0 and an include is refused when the including file is already at depth
// 32. Each level holds a parser on the stack and its file's text in memory until the include is
// done.
constexpr int kMaxIncludeDepth = 32;
// Files that include each other several times multiply: nine files of ten
// includes each would parse 10^8 times. A scene reads at most this many includes
// and this many bytes through them, far past any real export.
constexpr int kMaxIncludesRead = 16384;
constexpr uint64_t kMaxIncludedBytes = uint64_t(1) << 30;
// Bounds the recursion of parseValue through List, Transform and interpolate, and with it the
// recursion of mixedItem, which walks the same tree when the value is stored.
constexpr int kMaxValueDepth = 64;

bool isNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '@';
}
// ':' belongs to a name so that "node::output" arrives as one token, which parseValue splits. '-'
// belongs to it too, so "a-b" is one name and not a name followed by a number.
bool isNameChar(char c) {
  return isNameStart(c) || (c >= '0' && c <= '9') || c == ':' || c == '.' || c == '|' || c == '-';
}
// The characters that may run on from a number. '-' is left out, so "1-2" reads as the two numbers
// 1 and -2; lexNumber lets a sign in only after an exponent's 'e'.
bool isWordChar(char c) {
  return isNameStart(c) || (c >= '0' && c <= '9') || c == '.';
}

// Only a is folded to lower case, so b must be given in lower case.
bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// "nan", "inf" and "infinity" in any case and with any sign: words the number
// reader of the standard library takes, but no number of a scene.
bool isNonFinite(std::string_view word) {
  if (!word.empty() && (word[0] == '+' || word[0] == '-')) word.remove_prefix(1);
  return equalsNoCase(word, "nan") || equalsNoCase(word, "inf") || equalsNoCase(word, "infinity");
}

// Below this a double rounds to a finite float (FLT_MAX or less); at it, to infinity.
constexpr double kFloatLimit = 0x1.ffffffp+127;

// A value the float cannot hold, too large or so small it would read as 0, is out
// of range, as a number past what a double holds (1e-400) is in the text.
bool fitsFloat(double v) {
  return std::fabs(v) < kFloatLimit && (v == 0 || static_cast<float>(v) != 0.0f);
}
bool fitsBool(double v) {
  return v == 0 || v == 1;
}
// Both ends are included. Callers test this before casting to int, since casting a double outside
// the range of int is undefined.
bool fitsInt(double v) {
  return v >= -2147483648.0 && v <= 2147483647.0;
}

CoreString decimal(long long n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld", n);
  return CoreString(buf);
}

CoreString quoted(std::string_view text) {
  CoreString s("\"");
  s.append(text.data(), text.size());
  s += '"';
  return s;
}

// Keeps the trailing separator, so a file name can be appended directly: "a/b.zescene" gives "a/".
// A path without a separator gives an empty string, which leaves a relative include name as it was
// written.
CoreString folderOf(const CoreString& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == CoreString::npos ? CoreString() : path.substr(0, slash + 1);
}

const char* kMalformedNumber = "malformed number";
const char* kNumberOutOfRange = "number out of range";

enum class Tok { End, Name, Int, Float, String, Punct, Bad };

// Only the fields that belong to kind are meaningful: next() does not reset number, punct or text,
// so they may still hold the value of an earlier token. begin points into the source text, which
// makes view() valid even after the parser has moved on, as long as that text lives.
struct Token {
  Tok kind = Tok::End;
  const char* begin = nullptr;
  size_t length = 0;
  int line = 1;
  double number = 0;
  char punct = 0;
  // Differs from view(), which for a string covers the quotes and the escapes as written.
  CoreString text;  // decoded string literal
  std::string_view view() const { return {begin, length}; }
};

// A parsed value before it is stored in the kind its definition declares.
struct Val {
  // The kind tells which fields count: num for Int and Float, str for Str, str and output for Ref,
  // f for the vector, color and matrix kinds, items for List, items and times for Interp, typed
  // and typedKind for Typed.
  enum Kind { Int, Float, Str, Ref, Vec, Col, ACol, Mat, Xform, List, Typed, Interp } kind = Int;
  int line = 0;
  double num = 0;
  CoreString str, output;
  // A Vec or Col fills 3 entries, an ACol 4, a Mat 9 (three vectors one after the other) and an
  // Xform all 12, the matrix first and the offset in 9 to 11.
  float f[12] = {};
  std::vector<Val> items;
  // Runs parallel to items for an Interp: times[i] is the key time of items[i].
  std::vector<double> times;
  ZethValues typed;
  ZethParameterType typedKind = paramInt;
};

// Kinds whose values are plain numbers: a bare "inf" there is a number gone wrong,
// elsewhere it may name an instance.
bool isNumericKind(ZethParameterType t) {
  return t == paramInt || t == paramBool || t == paramFloat || t == paramDouble;
}

// For the texture kinds a reference is an alternative to a plain value; for paramPlugin it is the
// sole form that element() takes.
bool acceptsRef(ZethParameterType t) {
  return t == paramPlugin || t == paramTexture || t == paramTextureFloat || t == paramTextureInt ||
         t == paramTextureVector || t == paramTextureMatrix || t == paramTextureTransform;
}

// The kind that plain values of a declared kind are kept in. It serves empty lists, where no
// element is there to set the kind, so it has to agree with the choices made in element().
ZethParameterType storageOf(ZethParameterType t) {
  switch (t) {
    case paramBool:
    case paramTextureInt:
      return paramInt;
    case paramTextureFloat:
      return paramFloat;
    case paramTextureVector:
      return paramVector;
    case paramTexture:
      return paramAColor;
    case paramTextureMatrix:
      return paramMatrix;
    case paramTextureTransform:
      return paramTransform;
    default:
      return t;
  }
}

// Empties the source's arrays, so a typed list can be stored once. The five arrays moved are the
// ones typedList can fill.
void moveTyped(Val& v, ZethValues& out) {
  out.kind = v.typedKind;
  out.ints = std::move(v.typed.ints);
  out.floats = std::move(v.typed.floats);
  out.vectors = std::move(v.typed.vectors);
  out.colors = std::move(v.typed.colors);
  out.strings = std::move(v.typed.strings);
}

class SceneParser {
 public:
  SceneParser(ZethScene::Impl& scene, const char* text, size_t length, const CoreString& path, int depth,
              int topLine, ProgressCallback* progress)
      : scene_(scene),
        begin_(text),
        p_(text),
        end_(text + length),
        path_(path),
        depth_(depth),
        topLine_(topLine),
        progress_(progress) {
    // The file's index is taken before push_back, which may invalidate the iterator. For a path
    // not yet listed the iterator is the end, and its distance from the beginning is the index the
    // new entry gets. A file included twice under the same path keeps one index.
    auto it = std::find(scene_.files.begin(), scene_.files.end(), path_);
    file_ = static_cast<int>(it - scene_.files.begin());
    if (it == scene_.files.end()) scene_.files.push_back(path_);
    // A byte-order mark is no text of the scene.
    if (length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
    if (progress_) {
      // Progress is counted in KiB so that large files fit the callback's int, and is reported
      // about once per hundredth of the text. A text of 5,000,000 bytes has a total of 4882 and
      // reports roughly every 50,000 bytes. The lower bound of 1 keeps the total and the step from
      // being 0 for tiny files.
      totalKiB_ = std::max<size_t>(1, length / 1024);
      reportStep_ = std::max<size_t>(1, length / 100);
      nextReport_ = reportStep_;
      progress_->setTotal(static_cast<int>(std::min<size_t>(totalKiB_, 0x7fffffff)));
      progress_->setProgress(0);
    }
  }

  // The first next() loads the lookahead that the loop and the parsing methods rely on. Every
  // branch consumes at least one token, so the loop reaches the end of the text.
  void run() {
    try {
      next();
      while (tok_.kind != Tok::End) {
        if (tok_.kind == Tok::Name && tok_.view() == "include") {
          parseInclude();
        } else if (tok_.kind == Tok::Name) {
          parseInstance();
        } else {
          error(tok_.line, "expected a plugin type or include");
          next();
        }
      }
    } catch (const std::bad_alloc&) {
      // The error is recorded while the line is still known, then ParseAborted replaces the
      // exception so that callers see an error already accounted for.
      scene_.addOutOfMemory(path_, tok_.line, place(tok_.line));
      throw ParseAborted{};
    }
    // Step reports come only at token starts and may stop short of the total, so the full total is
    // reported at the end.
    if (progress_) progress_->setProgress(static_cast<int>(std::min<size_t>(totalKiB_, 0x7fffffff)));
  }

 private:
  // ---- lexer

  // A line ends at "\n", "\r\n" or a lone "\r".
  bool atLineEnd(const char* p) const { return *p == '\n' || *p == '\r'; }
  // p must be at a line end. "\r\n" is passed as a pair, which counts it as one line.
  const char* pastLineEnd(const char* p) const {
    return *p == '\r' && p + 1 < end_ && p[1] == '\n' ? p + 2 : p + 1;
  }

  void skipSpace() {
    while (p_ < end_) {
      char c = *p_;
      if (atLineEnd(p_)) {
        p_ = pastLineEnd(p_);
        ++line_;
      } else if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
        ++p_;
      } else if (c == '#') {
        while (p_ < end_ && !atLineEnd(p_)) ++p_;
      } else {
        break;
      }
    }
  }

  // Replaces tok_ with the next token and leaves p_ just past it. The line is noted before the
  // token is read, so a string running over several lines carries the line of its opening quote.
  void next() {
    skipSpace();
    if (progress_ && static_cast<size_t>(p_ - begin_) >= nextReport_) {
      size_t done = static_cast<size_t>(p_ - begin_);
      progress_->setProgress(static_cast<int>(std::min<size_t>(done / 1024, 0x7fffffff)));
      nextReport_ = done + reportStep_;
    }
    tok_.line = line_;
    tok_.begin = p_;
    tok_.length = 0;
    if (p_ >= end_) {
      tok_.kind = Tok::End;
      return;
    }
    char c = *p_;
    if (isNameStart(c)) {
      const char* s = p_;
      while (p_ < end_ && isNameChar(*p_)) ++p_;
      tok_.kind = Tok::Name;
      tok_.length = p_ - s;
      return;
    }
    if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
      lexNumber();
      return;
    }
    if (c == '"') {
      lexString();
      return;
    }
    if (std::strchr("(){},;=", c)) {
      tok_.kind = Tok::Punct;
      tok_.punct = c;
      tok_.length = 1;
      ++p_;
      return;
    }
    tok_.kind = Tok::Bad;
    tok_.length = 1;
    ++p_;
  }

  // Marks everything from the token's start to p_ as unreadable and keeps the reason for error(),
  // which prefers it to the caller's "expected ..." text. p_ must already be past the bad text.
  void badToken(const char* why) {
    tok_.kind = Tok::Bad;
    tok_.length = p_ - tok_.begin;
    badText_ = why;
  }

  // A number is the whole run of word characters after an optional sign, so that
  // "1.5f" or "-inf" is one malformed number rather than a number and a name.
  void lexNumber() {
    // In "1e-5" the '-' is taken because an 'e' precedes it, so the run is the whole number. In
    // "1.5f" the 'f' is a word character and joins the run; the conversion then stops before it,
    // and the leftover makes the token malformed.
    const char* s = p_;
    const char* q = s;
    if (*q == '+' || *q == '-') ++q;
    const char* digits = q;
    while (q < end_ && (isWordChar(*q) || ((*q == '-' || *q == '+') && (q[-1] == 'e' || q[-1] == 'E')))) ++q;
    p_ = q > s ? q : s + 1;
    std::string_view word(s, static_cast<size_t>(q - s));
    if (q == digits || isNonFinite(word) || (*s == '+' && (*digits == '-' || *digits == '+'))) {
      badToken(kMalformedNumber);
      return;
    }
    // Decided by spelling, not by value: "1000" is an Int but "1e3" and "1.0" are Floats, and
    // those are refused where an integer is declared.
    bool isFloat = word.find_first_of(".eE") != std::string_view::npos;
    double value = 0;
    // std::from_chars accepts a leading '-' but no '+', so the '+' is stepped over.
    const char* from = *s == '+' ? s + 1 : s;
    auto r = std::from_chars(from, q, value);
    if (r.ec == std::errc::result_out_of_range) {
      badToken(kNumberOutOfRange);
      return;
    }
    // The conversion has to use up the whole run: "1.2.3" converts as 1.2 and leaves ".3", which
    // is reported instead of being read as another token.
    if (r.ec != std::errc() || r.ptr != q) {
      badToken(kMalformedNumber);
      return;
    }
    tok_.kind = isFloat ? Tok::Float : Tok::Int;
    // Integers are held as doubles too, so a value too large for an int is still a valid token
    // here; fitsInt refuses it when it is used.
    tok_.number = value;
    tok_.length = p_ - tok_.begin;
  }

  void lexString() {
    ++p_;
    tok_.text.clear();
    while (p_ < end_ && *p_ != '"') {
      char c = *p_++;
      // In "\r\n" the '\r' is not counted, because the '\n' after it will be.
      if (c == '\n' || (c == '\r' && (p_ >= end_ || *p_ != '\n'))) ++line_;
      if (c == '\\' && p_ < end_) {
        char e = *p_++;
        switch (e) {
          case 'n':
            c = '\n';
            break;
          case 't':
            c = '\t';
            break;
          case 'r':
            c = '\r';
            break;
          default:
            c = e;
            break;
        }
      }
      tok_.text.push_back(c);
    }
    // Without a closing quote the string has swallowed the rest of the text, so the token after
    // this one is the end.
    if (p_ >= end_) {
      badToken("unterminated string");
      return;
    }
    ++p_;
    tok_.kind = Tok::String;
    tok_.length = p_ - tok_.begin;
  }

  bool isPunct(char c) const { return tok_.kind == Tok::Punct && tok_.punct == c; }

  // On a mismatch the token is reported but not consumed, so that recovery can still see a ';' or
  // '}' standing in its place.
  bool expect(char c, const CoreString& what) {
    if (isPunct(c)) {
      next();
      return true;
    }
    error(tok_.line, "expected " + what);
    return false;
  }
  bool expect(char c, const char* what) { return expect(c, CoreString(what)); }

  // ---- errors and recovery

  ReadingPlace place(int line) const { return {scene_.segment, depth_ > 0, depth_ > 0 ? topLine_ : line}; }

  void error(int line, CoreString message) {
    // The lexer's reason, such as "malformed number", says more than what the parser expected
    // there. It is cleared once used, so that it is not repeated for a later token.
    if (tok_.kind == Tok::Bad && !badText_.empty()) {
      message = badText_;
      badText_.clear();
    }
    if (!valueOf_.empty()) message = valueOf_ + message;
    scene_.addError(path_, line, message.c_str(), place(line));
  }

  // Skips to the end of the current parameter: past its ';', or up to the '}' that
  // closes the instance.
  void skipParameter() {
    // Parentheses are counted from where the error happened, which may be inside a constructor
    // already opened; that is why a ')' at depth 0 is ignored. After an error in the middle of
    // "Vector(1, x, 2);" the skip passes the unmatched ')' and stops after the ';'.
    int depth = 0;
    while (tok_.kind != Tok::End) {
      if (isPunct('(')) ++depth;
      if (isPunct(')') && depth > 0) --depth;
      if (depth == 0 && isPunct(';')) {
        next();
        return;
      }
      // Tested at any depth, so that an unclosed '(' costs at most the rest of this instance. The
      // '}' is left for parseInstance to consume.
      if (isPunct('}')) return;
      next();
    }
  }

  // Used when an instance cannot be read. A ';' before any '{' ends the skip, so a statement
  // without a block does not take the next instance's block with it. Blocks do not nest in this
  // format, so the first '}' closes it; one inside a string is part of the string token and does
  // not count.
  void skipBlock() {
    while (tok_.kind != Tok::End && !isPunct('{')) {
      if (isPunct(';')) {
        next();
        return;
      }
      next();
    }
    if (tok_.kind == Tok::End) return;
    next();
    while (tok_.kind != Tok::End && !isPunct('}')) next();
    if (isPunct('}')) next();
  }

  // ---- directives and instances

  void parseInclude() {
    int line = tok_.line;
    next();
    if (tok_.kind != Tok::String) {
      error(tok_.line, "expected a file name after include");
      skipParameter();
      return;
    }
    // Copied because the next token may be a string too and would overwrite the text.
    CoreString name = tok_.text;
    next();
    // The ';' is optional. It is consumed before the checks below, so that each early return
    // leaves tok_ on the statement after the include.
    if (isPunct(';')) next();
    CoreString path = name;
    bool absolute = !name.empty() && (name[0] == '/' || name[0] == '\\');
    // A relative name is taken from the folder of the including file, not from the top file's:
    // "c.zescene" inside "a/b.zescene" means "a/c.zescene". Messages keep quoting the name as
    // written.
    if (!absolute) path = folderOf(path_) + name;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (depth_ >= kMaxIncludeDepth) {
      error(line, "include nested too deeply: " + quoted(name));
      return;
    }
    // A file named from outside includes only scene files of its own folder tree.
    int confined = -1;
    if (!scene_.includeFolder.empty()) {
      const CoreString& folder = scene_.includeFolder;
      // "./" stands for the working folder of a file named without one.
      const bool here = folder == "./";
      // A plain prefix comparison is enough because the folder ends with its separator: "/a/b/" is
      // no prefix of "/a/bc/x.zescene".
      const bool under = here ? !absolute : path.compare(0, folder.size(), folder) == 0;
      // The part below the folder is wrapped in '/' so that one search finds "." and ".." as whole
      // components at the start, middle or end: "../x" becomes "/../x/" and is refused, while
      // "a..b/x" passes.
      const CoreString below = under ? "/" + path.substr(here ? 0 : folder.size()) + "/" : CoreString();
      const bool inside = under && below.find("/../") == CoreString::npos && below.find("/./") == CoreString::npos;
      if (!inside) {
        error(line, "included file outside the scene's folder: " + quoted(name));
        return;
      }
      // The length is tested first, since the comparison starts 8 characters before the end, the
      // length of ".zescene".
      if (path.size() < 8 || strcasecmp(path.c_str() + path.size() - 8, ".zescene") != 0) {
        error(line, "included file is not a .zescene file: " + quoted(name));
        return;
      }
      // Cuts off the two slashes added above for the component search, giving back the relative
      // path.
      confined = openBelowWithoutLinks(folder, below.substr(1, below.size() - 2));
      if (confined < 0) {
        error(line, "cannot open included file " + quoted(name) + " (a link, or not a regular file)");
        return;
      }
    }
    // Closes the confined descriptor on each way out, exceptions included, and does nothing for
    // the -1 of an unconfined include. The descriptor stays open until the nested parse has
    // finished.
    struct FdGuard {
      int fd;
      ~FdGuard() {
        if (fd >= 0) close(fd);
      }
    } guard{confined};
    struct stat st {};
    // A confined include is examined through the descriptor already open, so the file checked here
    // and the file read below are the same one even if the path changes meanwhile.
    if ((confined >= 0 ? fstat(confined, &st) : stat(path.c_str(), &st)) != 0 || !S_ISREG(st.st_mode)) {
      error(line, "cannot open included file " + quoted(name));
      return;
    }
    // Known by device and inode, so that no spelling of a path lets a file include itself.
    for (const auto& open : scene_.includeStack)
      if (open.first == st.st_dev && open.second == st.st_ino) {
        // The stack lists files whose parsing has not finished, so including one file twice in
        // succession is allowed and only an include from within itself is refused.
        error(line, "include cycle: " + quoted(name) + " is already being parsed");
        return;
      }
    // Uses the size from the file's status, so that a file past the budget is refused before its
    // text is read into memory.
    if (!withinIncludeBudget(name, line, uint64_t(st.st_size))) return;
    CoreString text;
    if (!(confined >= 0 ? readSceneDescriptor(confined, &text) : readSceneFile(path, &text))) {
      error(line, "cannot open included file " + quoted(name));
      return;
    }
    scene_.includeStack.emplace_back(st.st_dev, st.st_ino);
    // The segment number rises on entering and again on leaving the include, so text before,
    // inside and after it is numbered in reading order. With one include in the top file these are
    // 0, 1 and 2, which tells apart places that share a top line.
    ++scene_.segment;
    // An include in the top file passes on its own line as the top line; a deeper one hands down
    // the line it was given. The nested parser points into text, which therefore has to outlive
    // run(). It gets no progress callback, as the total covers the top file only.
    SceneParser inner(scene_, text.data(), text.size(), path, depth_ + 1, depth_ == 0 ? line : topLine_,
                      nullptr);
    inner.run();
    scene_.includeStack.pop_back();
    ++scene_.segment;
  }

  // Counts an include against the scene's budget. The one that spends it is
  // reported once, at the top file's include line that led to it, since that is
  // the line a user can change; it and every include after it are skipped.
  bool withinIncludeBudget(const CoreString& name, int line, uint64_t size) {
    if (scene_.includeBudgetSpent) return false;
    // Compared by subtraction so that a huge size cannot overflow a sum. The subtraction cannot
    // wrap either, because bytes are added only after passing this test and so never exceed the
    // maximum.
    if (scene_.includesRead < kMaxIncludesRead && size <= kMaxIncludedBytes - scene_.includedBytes) {
      ++scene_.includesRead;
      scene_.includedBytes += size;
      return true;
    }
    scene_.includeBudgetSpent = true;
    char budget[96];
    std::snprintf(budget, sizeof budget,
                  "includes past the budget of %d files or %llu MiB read for one scene: ", kMaxIncludesRead,
                  static_cast<unsigned long long>(kMaxIncludedBytes >> 20));
    CoreString message = budget + quoted(name);
    // The error is filed under the top file, so for a nested include the message itself names the
    // file and line that hold it.
    if (depth_ > 0) {
      char at[16];
      std::snprintf(at, sizeof at, ":%d", line);
      message += " in " + path_ + at;
    }
    message += ", it and the includes after it skipped";
    const int topLine = depth_ > 0 ? topLine_ : line;
    // Goes to the scene directly instead of through error(), which would file it under the current
    // file and mark it as coming from an include.
    scene_.addError(scene_.files.front(), topLine, message.c_str(), {scene_.segment, false, topLine});
    return false;
  }

  // A new instance of the type, named and filed in the scene; null when the
  // manager cannot make one for another reason than memory.
  Plugin* createInstance(const CoreString& type, const CoreString& name) {
    PluginManager* manager = scene_.manager;
    // A null from newPlugin does not say why it failed. If the allocation failure count moved
    // during the call, the cause was memory and the parse must end; otherwise only this instance
    // is given up.
    unsigned long failuresBefore = vallocFailureCount();
    Plugin* plugin = manager->newPlugin(type.c_str(), scene_.owner, 0);
    if (!plugin) {
      if (vallocFailureCount() != failuresBefore) throw std::bad_alloc();
      return nullptr;
    }
    plugin->setName(name.c_str());
    // The name is read back, and a missing or different name is treated as memory having run out.
    // The plugin is not filed yet at this point, so deleting it is all the cleanup needed.
    if (!plugin->getInstanceName() || name != plugin->getInstanceName()) {
      manager->deletePlugin(plugin);
      throw std::bad_alloc();
    }
    // Until filing succeeds this method alone is responsible for the plugin, so a failure deletes
    // it before the exception goes on.
    try {
      scene_.file(plugin);
    } catch (...) {
      manager->deletePlugin(plugin);
      throw;
    }
    return plugin;
  }

  void parseInstance() {
    CoreString type(tok_.view());
    int typeLine = tok_.line;
    next();
    if (tok_.kind != Tok::Name) {
      error(tok_.line, "expected an instance name after " + type);
      skipBlock();
      return;
    }
    CoreString name(tok_.view());
    int nameLine = tok_.line;
    next();
    if (!isPunct('{')) {
      error(tok_.line, "expected '{' after " + name);
      skipBlock();
      return;
    }
    PluginManager* manager = scene_.manager;
    // Without a manager no type can be found, so each instance is reported as an unknown type and
    // skipped.
    PluginDesc* desc = manager ? manager->findPluginDesc(type.c_str()) : nullptr;
    if (!desc) {
      error(typeLine, "unknown plugin type " + quoted(type));
      skipBlock();
      return;
    }
    Plugin* plugin = nullptr;
    // A name already in the scene reopens that instance: the block's parameters are set on the
    // existing plugin, and the ones it does not mention are not touched here. The type must be the
    // same, which is judged by the identity of the plugin description.
    if (Plugin* found = scene_.byName.find(name)) {
      plugin = found;
      if (plugin->getPluginDesc() != desc) {
        const char* other = getPluginTypeName(plugin);
        error(nameLine,
              "instance " + quoted(name) + " already defined as " + (other ? other : "another type"));
        skipBlock();
        return;
      }
    } else {
      plugin = createInstance(type, name);
      if (!plugin) {
        error(nameLine, "cannot create instance " + quoted(name) + " of " + type);
        skipBlock();
        return;
      }
    }
    // For a plugin with no parameter list the description stays null, and parseParameter then
    // reports each parameter as unknown. This is also what protects zp there: it is used only
    // after a definition was found, which implies that zp is not null.
    ZethPlugin* zp = zethPluginOf(plugin);
    ZethParameterList* list = zp ? zp->paramList : nullptr;
    const ZethParameterListDesc* pdesc = list ? list->getDesc() : nullptr;
    next();  // '{'
    while (tok_.kind != Tok::End && !isPunct('}')) parseParameter(type, zp, pdesc);
    if (!isPunct('}')) {
      error(tok_.line, "unterminated instance " + quoted(name));
      return;
    }
    next();
  }

  // Handles one "name = value;". It is called with tok_ on neither '}' nor the end and consumes at
  // least one token whatever goes wrong, which parseInstance's loop needs in order to finish.
  void parseParameter(const CoreString& type, ZethPlugin* zp, const ZethParameterListDesc* pdesc) {
    if (tok_.kind != Tok::Name) {
      error(tok_.line, "expected a parameter name");
      if (!isPunct('}')) next();
      skipParameter();
      return;
    }
    CoreString pname(tok_.view());
    int line = tok_.line;
    next();
    if (!expect('=', "'=' after " + pname)) {
      skipParameter();
      return;
    }
    const ZethParameterDef* def = pdesc ? pdesc->findParamDef(pname.c_str()) : nullptr;
    if (!def) {
      error(line, "unknown parameter " + quoted(pname) + " of " + type);
      skipParameter();
      return;
    }
    if (def->isOutput) {
      error(line, "parameter " + quoted(pname) + " of " + type + " is an output");
      skipParameter();
      return;
    }
    Val v;
    CoreString outer = std::move(valueOf_);
    valueOf_ = "parameter " + quoted(pname) + " of " + type + ": ";
    bool parsed = parseValue(v, 0, isNumericKind(def->type));
    // Taken back before store(), whose problems are reported below with the same prefix written
    // out; leaving it set would print the prefix twice.
    valueOf_ = std::move(outer);
    if (!parsed) {
      skipParameter();
      return;
    }
    // The parameter is built apart from the plugin and handed over only when complete, so a value
    // that fails to store leaves the plugin's current setting alone.
    std::unique_ptr<ZethPluginParameter> param(
        new ZethPluginParameter(def->name.c_str(), def->type, def->isList()));
    CoreString problem = store(v, *def, *param);
    if (!problem.empty()) {
      error(v.line, "parameter " + quoted(pname) + " of " + type + ": " + problem);
      skipParameter();
      return;
    }
    // A true result means the plugin has taken ownership; otherwise the parameter is freed at the
    // end of this method. The value is set before the ';' is checked, so a missing ';' is reported
    // but does not lose the value.
    if (zp->setParameter(param.get())) param.release();
    if (!expect(';', "';' after the value of " + pname)) skipParameter();
  }

  // ---- values

  bool nonFiniteName() const { return tok_.kind == Tok::Name && isNonFinite(tok_.view()); }

  // A bare "inf" or "nan" starts with a letter and is lexed as a name, so it is caught here and
  // reported the same way as "-inf", which the lexer itself rejects.
  bool number(double* out) {
    if (nonFiniteName()) {
      error(tok_.line, kMalformedNumber);
      return false;
    }
    if (tok_.kind != Tok::Int && tok_.kind != Tok::Float) {
      error(tok_.line, "expected a number");
      return false;
    }
    *out = tok_.number;
    next();
    return true;
  }

  bool number(float* out) {
    double v;
    // Saved because reading the number moves on to the next token, which may be on another line.
    int line = tok_.line;
    if (!number(&v)) return false;
    if (!fitsFloat(v)) {
      error(line, kNumberOutOfRange);
      return false;
    }
    *out = static_cast<float>(v);
    return true;
  }

  // Starts on the constructor name and reads exactly n numbers. On failure out may be partly
  // filled, and callers drop the value.
  bool numbers(float* out, int n) {
    next();  // the constructor name
    if (!expect('(', "'('")) return false;
    for (int i = 0; i < n; ++i) {
      if (i > 0 && !expect(',', "','")) return false;
      if (!number(&out[i])) return false;
    }
    return expect(')', "')'");
  }

  // Between list elements: ',' goes on, ')' ends, anything else means the list never closed.
  int listSeparator() {
    // Returns 1, 0 or -1 for these cases. After a ',' the callers go straight on to read an
    // element, so a trailing comma as in "List(1,)" is an error.
    if (isPunct(',')) {
      next();
      return 1;
    }
    if (isPunct(')')) {
      next();
      return 0;
    }
    error(tok_.line, "unterminated list");
    return -1;
  }

  // Large meshes are long runs of Vector(x, y, z): read one straight from the text
  // when it has the plain form; anything else goes back to the token path, which
  // also reports what is wrong with it.
  bool fastVector(Vector* out) {
    if (tok_.kind != Tok::Name || tok_.view() != "Vector") return false;
    // tok_ is not touched until the whole vector has been read, so restoring the position and the
    // line is enough to let the token path start again from the name.
    const char* savedP = p_;
    int savedLine = line_;
    auto fail = [&] {
      p_ = savedP;
      line_ = savedLine;
      return false;
    };
    float f[3];
    skipSpace();
    if (p_ >= end_ || *p_ != '(') return fail();
    ++p_;
    for (int i = 0; i < 3; ++i) {
      skipSpace();
      if (i > 0) {
        if (p_ >= end_ || *p_ != ',') return fail();
        ++p_;
        skipSpace();
      }
      // A leading '+' is not taken here because std::from_chars does not read it; the token path
      // handles it.
      if (p_ >= end_ || !((*p_ >= '0' && *p_ <= '9') || *p_ == '-' || *p_ == '.')) return fail();
      double v;
      auto r = std::from_chars(p_, end_, v);
      // Gives up on anything the lexer would treat differently: "1.5f" has a word character right
      // after the number, and "-inf" converts but is not finite.
      if (r.ec != std::errc() || (r.ptr < end_ && isWordChar(*r.ptr)) || !std::isfinite(v) || !fitsFloat(v))
        return fail();
      f[i] = static_cast<float>(v);
      p_ = r.ptr;
    }
    skipSpace();
    if (p_ >= end_ || *p_ != ')') return fail();
    ++p_;
    // Only now is the "Vector" token replaced, by the one after the ')'.
    next();
    *out = {f[0], f[1], f[2]};
    return true;
  }

  // Reads Color(...) as well as Vector(...); both are three numbers, and the caller turns the
  // result into the type it needs.
  bool vectorCtor(const char* ctor, Vector* out) {
    if (tok_.kind != Tok::Name || tok_.view() != ctor) {
      error(tok_.line, CoreString("expected ") + ctor + "(...)");
      return false;
    }
    float f[3];
    if (!numbers(f, 3)) return false;
    *out = {f[0], f[1], f[2]};
    return true;
  }

  // Reads elements straight into arrays instead of making a Val for each, which keeps long lists
  // compact. ctor stays valid after next() because it points into the source text, not into the
  // token.
  bool typedList(Val& v, std::string_view ctor) {
    v.kind = Val::Typed;
    next();  // name
    if (!expect('(', "'('")) return false;
    ZethValues& t = v.typed;
    // An empty typed list is allowed and still gets its element kind below.
    if (isPunct(')')) {
      next();
    } else {
      for (;;) {
        if (ctor == "ListInt") {
          if (nonFiniteName()) {
            error(tok_.line, kMalformedNumber);
            return false;
          }
          if (tok_.kind != Tok::Int) {
            error(tok_.line, tok_.kind == Tok::Float ? "float value in ListInt" : "expected an integer");
            return false;
          }
          if (!fitsInt(tok_.number)) {
            error(tok_.line, kNumberOutOfRange);
            return false;
          }
          t.ints.push_back(static_cast<int>(tok_.number));
          next();
        } else if (ctor == "ListFloat") {
          float f;
          if (!number(&f)) return false;
          t.floats.push_back(f);
        } else if (ctor == "ListVector") {
          Vector vec;
          // The quick path leaves everything in place when it declines, so the general one can
          // read the same element again and report what is wrong.
          if (!fastVector(&vec) && !vectorCtor("Vector", &vec)) return false;
          t.vectors.push_back(vec);
        } else if (ctor == "ListColor") {
          Vector vec;
          if (!vectorCtor("Color", &vec)) return false;
          t.colors.push_back({vec.x, vec.y, vec.z});
        } else {
          if (tok_.kind != Tok::String) {
            error(tok_.line, "expected a string");
            return false;
          }
          t.strings.push_back(tok_.text);
          next();
        }
        int s = listSeparator();
        if (s < 0) return false;
        if (s == 0) break;
      }
    }
    if (ctor == "ListInt") v.typedKind = paramInt;
    if (ctor == "ListFloat") v.typedKind = paramFloat;
    if (ctor == "ListVector") v.typedKind = paramVector;
    if (ctor == "ListColor") v.typedKind = paramColor;
    if (ctor == "ListString") v.typedKind = paramString;
    t.kind = v.typedKind;
    return true;
  }

  // Whether the next character past blanks, line ends and comments is '('.
  bool nextIsParen() const {
    // Looks ahead without consuming anything. This is what tells a constructor from a reference:
    // "Vector(" builds a value, while "Vector" alone refers to an instance of that name.
    const char* q = p_;
    while (q < end_) {
      if (*q == ' ' || *q == '\t' || *q == '\f' || *q == '\v' || *q == '\n' || *q == '\r') {
        ++q;
      } else if (*q == '#') {
        while (q < end_ && !atLineEnd(q)) ++q;
      } else {
        break;
      }
    }
    return q < end_ && *q == '(';
  }

  // numeric: the value is for a plain number kind, where "inf" is no reference.
  bool parseValue(Val& v, int depth, bool numeric) {
    v.line = tok_.line;
    if (depth > kMaxValueDepth) {
      error(tok_.line, "value nested too deeply");
      return false;
    }
    switch (tok_.kind) {
      case Tok::Int:
      case Tok::Float:
        v.kind = tok_.kind == Tok::Int ? Val::Int : Val::Float;
        v.num = tok_.number;
        next();
        return true;
      case Tok::String:
        v.kind = Val::Str;
        v.str = tok_.text;
        next();
        return true;
      case Tok::Name:
        break;
      default:
        error(tok_.line, "expected a value");
        return false;
    }
    std::string_view name = tok_.view();
    if (nextIsParen()) {
      if (name == "Vector" || name == "Color") {
        v.kind = name == "Vector" ? Val::Vec : Val::Col;
        return numbers(v.f, 3);
      }
      if (name == "AColor") {
        v.kind = Val::ACol;
        return numbers(v.f, 4);
      }
      if (name == "Matrix") {
        v.kind = Val::Mat;
        next();
        if (!expect('(', "'('")) return false;
        for (int i = 0; i < 3; ++i) {
          if (i > 0 && !expect(',', "','")) return false;
          Vector col;
          if (!vectorCtor("Vector", &col)) return false;
          // Vector i fills f[3i] to f[3i + 2], so the second one lands in entries 3 to 5.
          // element() unpacks them in the same layout.
          v.f[i * 3] = col.x, v.f[i * 3 + 1] = col.y, v.f[i * 3 + 2] = col.z;
        }
        return expect(')', "')'");
      }
      if (name == "Transform") {
        v.kind = Val::Xform;
        next();
        if (!expect('(', "'('")) return false;
        // The matrix is read as a full value and then checked, so anything but Matrix(...) is
        // reported at its own line, even where it is a valid value of another kind.
        Val m;
        if (!parseValue(m, depth + 1, false)) return false;
        if (m.kind != Val::Mat) {
          error(m.line, "expected Matrix(...)");
          return false;
        }
        std::copy(m.f, m.f + 9, v.f);
        if (!expect(',', "','")) return false;
        Vector offs;
        if (!vectorCtor("Vector", &offs)) return false;
        v.f[9] = offs.x, v.f[10] = offs.y, v.f[11] = offs.z;
        return expect(')', "')'");
      }
      if (name == "ListInt" || name == "ListFloat" || name == "ListVector" || name == "ListColor" ||
          name == "ListString")
        return typedList(v, name);
      if (name == "List") {
        v.kind = Val::List;
        next();
        if (!expect('(', "'('")) return false;
        if (isPunct(')')) {
          next();
          return true;
        }
        for (;;) {
          // The reference stays valid during the recursive call, because that call adds to the
          // item's own list and not to this one.
          Val& item = v.items.emplace_back();
          if (!parseValue(item, depth + 1, false)) return false;
          int s = listSeparator();
          if (s < 0) return false;
          if (s == 0) return true;
        }
      }
      if (name == "interpolate") {
        v.kind = Val::Interp;
        next();
        if (!expect('(', "'('")) return false;
        // At least one key is required, since a key's '(' is expected first. "interpolate((0, 1),
        // (10, 2))" ends up with times 0 and 10 and items 1 and 2.
        for (;;) {
          if (!expect('(', "'(' opening a key")) return false;
          double t;
          if (!number(&t)) return false;
          if (!expect(',', "','")) return false;
          Val& item = v.items.emplace_back();
          if (!parseValue(item, depth + 1, numeric)) return false;
          // Catches an interpolate given directly as a key's value. One placed inside a list is
          // refused later, when the list is stored.
          if (item.kind == Val::Interp) {
            error(item.line, "interpolate inside interpolate");
            return false;
          }
          if (!expect(')', "')' closing a key")) return false;
          // Equal times are accepted; only a step back is an error.
          if (!v.times.empty() && t < v.times.back()) {
            error(item.line, "key times must not decrease");
            return false;
          }
          v.times.push_back(t);
          int s = listSeparator();
          if (s < 0) return false;
          if (s == 0) return true;
        }
      }
      error(tok_.line, "unknown constructor " + quoted(name));
      return false;
    }
    if (numeric && isNonFinite(name)) {
      error(tok_.line, kMalformedNumber);
      return false;
    }
    v.kind = Val::Ref;
    // Split at the first "::": "tex::out" refers to output "out" of "tex". Without a separator the
    // whole token is the instance name and output stays empty. Nothing is looked up here, so an
    // instance may be referenced before it is defined.
    size_t sep = name.find("::");
    v.str = CoreString(name.substr(0, sep));
    if (sep != std::string_view::npos) v.output = CoreString(name.substr(sep + 2));
    next();
    return true;
  }

  // ---- storing a value in its declared kind

  // Appends one element; empty on success, else what was wrong.
  CoreString element(const Val& v, ZethParameterType t, ZethValues& out, bool first) {
    // The switch checks the written kind against the declared one and picks the array to store in.
    // A matching case jumps to store; a break out of the switch means the kinds do not fit and
    // ends in the general "expects ..." message.
    ZethParameterType storage;
    // A mixed list takes any value, references included, as an item of its own.
    if (v.kind == Val::Ref && t != paramList) {
      if (!acceptsRef(t)) return CoreString("expects ") + parameterTypeName(t) + ", got a reference";
      // Stored as a reference even when a texture kind is declared, so the resulting kind tells
      // whether a texture parameter holds a connection or a plain value.
      storage = paramPlugin;
    } else {
      switch (t) {
        case paramInt:
        case paramBool:
        case paramTextureInt:
          if (v.kind == Val::Float)
            return CoreString("float value where ") + parameterTypeName(t) + " is declared";
          if (v.kind != Val::Int) break;
          // The range is tested before the cast at the end. A boolean is written as 0 or 1, so 2
          // is refused for it although it is a valid int.
          if (!fitsInt(v.num) || (t == paramBool && !fitsBool(v.num))) return kNumberOutOfRange;
          storage = paramInt;
          goto store;
        case paramFloat:
        case paramTextureFloat:
        case paramDouble:
          if (v.kind != Val::Int && v.kind != Val::Float) break;
          if (t != paramDouble && !fitsFloat(v.num)) return kNumberOutOfRange;
          storage = t == paramDouble ? paramDouble : paramFloat;
          goto store;
        case paramVector:
        case paramTextureVector:
          if (v.kind != Val::Vec) break;
          storage = paramVector;
          goto store;
        case paramColor:
          if (v.kind != Val::Col) break;
          storage = paramColor;
          goto store;
        case paramAColor:
        case paramTexture:
          // A texture parameter also accepts a bare number, stored below as a gray with alpha 1:
          // 0.5 becomes (0.5, 0.5, 0.5, 1). A plain AColor parameter needs a color constructor.
          if (v.kind != Val::Col && v.kind != Val::ACol &&
              !(t == paramTexture && (v.kind == Val::Int || v.kind == Val::Float)))
            break;
          if ((v.kind == Val::Int || v.kind == Val::Float) && !fitsFloat(v.num)) return kNumberOutOfRange;
          storage = paramAColor;
          goto store;
        case paramMatrix:
        case paramTextureMatrix:
          if (v.kind != Val::Mat) break;
          storage = paramMatrix;
          goto store;
        case paramTransform:
        case paramTextureTransform:
          if (v.kind != Val::Xform) break;
          storage = paramTransform;
          goto store;
        case paramString:
          if (v.kind != Val::Str) break;
          storage = paramString;
          goto store;
        case paramList:
          storage = paramList;
          goto store;
        case paramPlugin:
          break;
      }
      return CoreString("expects ") + parameterTypeName(t);
    }
  store:
    // The first element fixes the kind of the list, and each later one must match it. For a list
    // of textures this means all references or all plain colors and numbers, since the values
    // share one kind.
    if (first)
      out.kind = storage;
    else if (out.kind != storage)
      return "list mixes references and values";
    switch (storage) {
      case paramInt:
        out.ints.push_back(static_cast<int>(v.num));
        break;
      case paramFloat:
        out.floats.push_back(static_cast<float>(v.num));
        break;
      case paramDouble:
        out.doubles.push_back(v.num);
        break;
      case paramVector:
        out.vectors.push_back({v.f[0], v.f[1], v.f[2]});
        break;
      case paramColor:
        out.colors.push_back({v.f[0], v.f[1], v.f[2]});
        break;
      case paramAColor:
        if (v.kind == Val::ACol)
          out.acolors.push_back({v.f[0], v.f[1], v.f[2], v.f[3]});
        else if (v.kind == Val::Col)
          out.acolors.push_back({v.f[0], v.f[1], v.f[2], 1});
        else
          out.acolors.push_back({float(v.num), float(v.num), float(v.num), 1});
        break;
      case paramMatrix: {
        Matrix m;
        for (int i = 0; i < 3; ++i) m.v[i] = {v.f[i * 3], v.f[i * 3 + 1], v.f[i * 3 + 2]};
        out.matrices.push_back(m);
        break;
      }
      case paramTransform: {
        Transform x;
        for (int i = 0; i < 3; ++i) x.m.v[i] = {v.f[i * 3], v.f[i * 3 + 1], v.f[i * 3 + 2]};
        x.offs = {v.f[9], v.f[10], v.f[11]};
        out.transforms.push_back(x);
        break;
      }
      case paramString:
        out.strings.push_back(v.str);
        break;
      case paramPlugin: {
        ZethValues::PluginRef& r = out.plugins.emplace_back();
        r.name = v.str;
        r.output = v.output;
        noteWhere(r, v.line);
        break;
      }
      case paramList: {
        std::unique_ptr<ZethPluginParameter> item;
        // The element becomes a small parameter of its own. The two methods call each other, but
        // mixedItem never passes paramList back for a single value, so the recursion follows only
        // the nesting of the text.
        CoreString problem = mixedItem(v, &item);
        if (!problem.empty()) return problem;
        out.items.push_back(std::move(item));
        break;
      }
      default:
        break;
    }
    return {};
  }

  // Records where the reference was read, so that one that fails to resolve later can still be
  // reported at its place. file is an index into the scene's file list, and a topLine of -1 marks
  // a reference in the top file itself.
  void noteWhere(ZethValues::PluginRef& r, int line) const {
    ReadingPlace at = place(line);
    r.line = line;
    r.file = file_;
    r.segment = at.segment;
    r.topLine = at.included ? at.topLine : -1;
  }

  // An element of a mixed list keeps the kind it was written in.
  CoreString mixedItem(const Val& v, std::unique_ptr<ZethPluginParameter>* out) {
    // Builds a nameless parameter whose type follows from the spelling. In List(1, "a", List(2.5))
    // the items are an int, a string and a list that holds one float.
    ZethParameterType t = paramInt;
    bool list = false;
    switch (v.kind) {
      case Val::Int:
        t = paramInt;
        break;
      case Val::Float:
        t = paramFloat;
        break;
      case Val::Str:
        t = paramString;
        break;
      case Val::Ref:
        t = paramPlugin;
        break;
      case Val::Vec:
        t = paramVector;
        break;
      case Val::Col:
        t = paramColor;
        break;
      case Val::ACol:
        t = paramAColor;
        break;
      case Val::Mat:
        t = paramMatrix;
        break;
      case Val::Xform:
        t = paramTransform;
        break;
      case Val::List:
        t = paramList, list = true;
        break;
      case Val::Typed:
        t = v.typedKind, list = true;
        break;
      case Val::Interp:
        return "interpolate inside a list";
    }
    std::unique_ptr<ZethPluginParameter> item(new ZethPluginParameter("", t, list));
    ZethValues& values = item->values();
    if (v.kind == Val::Typed) {
      // Moves the arrays out although v is const here, to spare copying long lists. It relies on
      // each Val being stored once and then dropped.
      moveTyped(const_cast<Val&>(v), values);
    } else if (v.kind == Val::List) {
      values.kind = paramList;
      for (const Val& sub : v.items) {
        std::unique_ptr<ZethPluginParameter> subItem;
        CoreString problem = mixedItem(sub, &subItem);
        if (!problem.empty()) return problem;
        values.items.push_back(std::move(subItem));
      }
    } else {
      CoreString problem = element(v, t, values, true);
      if (!problem.empty()) return problem;
    }
    *out = std::move(item);
    return {};
  }

  // A typed list in the declared element kind, without copying where the kinds agree.
  CoreString typedInto(Val& v, ZethParameterType t, ZethValues& out) {
    // Decides by the element kind of the typed list whether it can serve the declared kind. Kinds
    // without a typed form, such as matrices, transforms and plugins, fall to the default case and
    // need List(...).
    ZethParameterType k = v.typedKind;
    auto bad = [&] {
      return CoreString("expects a list of ") + parameterTypeName(t) + ", got a typed list of " +
             parameterTypeName(k);
    };
    switch (t) {
      case paramInt:
      case paramBool:
      case paramTextureInt:
        if (k != paramInt) return bad();
        // ListInt has already checked the range of an int, but booleans allow only 0 and 1.
        if (t == paramBool)
          for (int value : v.typed.ints)
            if (!fitsBool(value)) return kNumberOutOfRange;
        moveTyped(v, out);
        return {};
      case paramFloat:
      case paramTextureFloat:
      case paramDouble:
        // Whole numbers may be given where floats are declared, so the ints are converted in place
        // and then treated like a ListFloat.
        if (k == paramInt) {
          v.typed.floats.assign(v.typed.ints.begin(), v.typed.ints.end());
          v.typedKind = paramFloat;
        } else if (k != paramFloat) {
          return bad();
        }
        if (t == paramDouble) {
          out.kind = paramDouble;
          out.doubles.assign(v.typed.floats.begin(), v.typed.floats.end());
          return {};
        }
        moveTyped(v, out);
        return {};
      case paramVector:
      case paramTextureVector:
        if (k != paramVector) return bad();
        moveTyped(v, out);
        return {};
      case paramColor:
        if (k != paramColor) return bad();
        moveTyped(v, out);
        return {};
      case paramAColor:
      case paramTexture:
        // There is no typed list of colors with alpha, so these kinds take ListColor and each
        // color gets alpha 1.
        if (k != paramColor) return bad();
        out.kind = paramAColor;
        for (const Color& c : v.typed.colors) out.acolors.push_back({c.r, c.g, c.b, 1});
        return {};
      case paramString:
        if (k != paramString) return bad();
        moveTyped(v, out);
        return {};
      case paramList: {
        out.kind = paramList;
        std::unique_ptr<ZethPluginParameter> item;
        // mixedItem wraps the list as a single item; its values then replace out entirely, so out
        // ends with the element kind of the typed list, such as paramInt, instead of paramList.
        CoreString problem = mixedItem(v, &item);
        if (!problem.empty()) return problem;
        // A typed list given for a mixed list is that list's content.
        out = std::move(item->values());
        return {};
      }
      default:
        return bad();
    }
  }

  // Stores one value, either the whole parameter or a single key, and returns an empty string on
  // success. Whether a list is needed depends on the definition alone: a single value is not
  // widened to a list, nor a one-element list taken as a single value.
  CoreString storeOne(Val& v, const ZethParameterDef& def, ZethValues& out) {
    if (def.isList()) {
      CoreString problem;
      if (v.kind == Val::Typed) {
        problem = typedInto(v, def.type, out);
      } else if (v.kind == Val::List) {
        out.kind = def.type == paramList ? paramList : out.kind;
        bool first = true;
        for (const Val& item : v.items) {
          problem = element(item, def.type, out, first);
          if (!problem.empty()) break;
          first = false;
        }
        // No element was there to set the kind, so it comes from the declaration.
        if (v.items.empty()) out.kind = storageOf(def.type);
      } else {
        return CoreString("expects a list of ") + parameterTypeName(def.type);
      }
      // A positive count in the definition demands exactly that many values; with other counts the
      // length is free.
      if (problem.empty() && def.count > 0 && out.size() != def.count)
        problem = "expects " + decimal(def.count) + " values, got " + decimal(out.size());
      return problem;
    }
    if (v.kind == Val::List || v.kind == Val::Typed)
      return CoreString("expects a single ") + parameterTypeName(def.type) + ", got a list";
    return element(v, def.type, out, true);
  }

  CoreString store(Val& v, const ZethParameterDef& def, ZethPluginParameter& param) {
    // A plain value goes into the parameter's own values, an interpolated one into a separate set
    // for each key, checked against the same definition. When a key fails, the earlier ones stay
    // in param, which the caller then discards.
    if (v.kind != Val::Interp) return storeOne(v, def, param.values());
    for (size_t i = 0; i < v.items.size(); ++i) {
      CoreString problem = storeOne(v.items[i], def, param.addKey(v.times[i]));
      if (!problem.empty()) return problem;
    }
    return {};
  }

  ZethScene::Impl& scene_;
  const char* begin_;
  // The next unread character, already past tok_. In the same way line_ is the line of this
  // position, while tok_.line is the line where the current token began.
  const char* p_;
  const char* end_;
  CoreString path_;
  int file_ = 0;
  int depth_;
  // The include line of the top file that led here; it has a meaning only when depth_ is above 0.
  int topLine_;
  int line_ = 1;
  Token tok_;
  // The lexer's reason for the latest bad token, waiting for error() to use it.
  CoreString badText_;
  // "parameter "x" of T: " while its value is read, so that what goes wrong inside
  // a constructor or list names the parameter too.
  CoreString valueOf_;
  ProgressCallback* progress_;
  size_t totalKiB_ = 1;
  size_t reportStep_ = 1;
  size_t nextReport_ = 0;
};

}  // namespace

// Reads from the descriptor's current position and leaves closing it to the caller. Anything but a
// regular file is refused, since only there does the size tell how much to read.
bool readSceneDescriptor(int fd, CoreString* text) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  text->assign(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < text->size()) {
    ssize_t n = read(fd, text->data() + done, text->size() - done);
    // A read interrupted by a signal has transferred nothing and is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // Drops the unread tail when reading ended early, for instance because the file became shorter
  // after its size was taken.
  text->resize(done);
  return true;
}

bool readSceneFile(const CoreString& path, CoreString* text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool read = false;
  try {
    read = readSceneDescriptor(fd, text);
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  return read;
}

// Opens relative one component at a time, each from the descriptor of the folder before it,
// because O_NOFOLLOW guards only the last component of a path. For "a/b.zescene" it opens the
// folder, then "a" as a directory, then the file; a symbolic link at either step fails. Links
// within folder itself are followed. The function does not look for "..", so callers must have
// ruled that out, as parseInclude does.
int openBelowWithoutLinks(const CoreString& folder, const CoreString& relative) {
  int current = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  size_t start = 0;
  while (current >= 0) {
    const size_t slash = relative.find('/', start);
    const CoreString part = relative.substr(start, slash == CoreString::npos ? CoreString::npos : slash - start);
    const bool last = slash == CoreString::npos;
    // An empty component, as in "a//b", is refused. O_NONBLOCK keeps the open from waiting on a
    // named pipe, which is only turned away by the regular-file check further down.
    const int next = part.empty() ? -1
                     : last       ? openat(current, part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                                  : openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The old descriptor can be closed only after openat has used it. If the open failed, current
    // becomes -1 and the walk ends with nothing left open.
    close(current);
    current = next;
    if (last) break;
    start = slash + 1;
  }
  if (current < 0) return -1;
  struct stat st {};
  if (fstat(current, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(current);
    return -1;
  }
  // The caller owns the returned descriptor and must close it.
  return current;
}

// Parses the top file, at depth 0. The text is not copied, so it must stay in place until this
// returns. Errors are left in the scene's state, and ParseAborted comes out when memory ran out.
// With the file list empty at the start, path becomes its first entry, the one the include
// budget's error is filed under.
void parseSceneText(ZethScene::Impl& scene, const char* text, size_t length, const CoreString& path,
                    ProgressCallback* progress) {
  SceneParser parser(scene, text, length, path, 0, 0, progress);
  parser.run();
}

}  // namespace ZUtils
