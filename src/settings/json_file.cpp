#include "settings/json_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>

#include "foundation/log.h"

namespace settings {

void jsonAssertFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: JSON value check failed: %s\n", file, line, condition);
  std::abort();
}

namespace {

constexpr size_t kFileChunk = 64 * 1024;

// rapidjson's string buffer with each line ended by CR LF: the pretty writer's line
// breaks are the only raw LF it writes (a string's line break is the escape \n), and it
// writes them with Put. The overloads below, found by argument-dependent lookup ahead of
// rapidjson's generic ones, keep the buffer's fast paths for everything else.
class CrLfBuffer : public rapidjson::StringBuffer {
 public:
  CrLfBuffer() : rapidjson::StringBuffer(nullptr, 1 << 16) {}
  void Put(char c) {
    if (c == '\n') rapidjson::StringBuffer::Put('\r');
    rapidjson::StringBuffer::Put(c);
  }
};

inline void PutReserve(CrLfBuffer& buffer, size_t count) {
  buffer.Reserve(count);
}
inline void PutUnsafe(CrLfBuffer& buffer, char c) {
  if (c == '\n') buffer.Put(c);  // never from the writer's fast paths; kept right anyway
  else buffer.PutUnsafe(c);
}
inline void PutN(CrLfBuffer& buffer, char c, size_t n) {
  if (c == '\n') {
    for (size_t k = 0; k < n; ++k) buffer.Put(c);
  } else {
    std::memset(buffer.Push(n), c, n);
  }
}

using TextWriter = rapidjson::PrettyWriter<CrLfBuffer>;

// A value JSON can hold: numbers finite, arrays only of such values. An object always
// is; its members that are not are left out.
bool writable(const rapidjson::Value& value) {
  if (value.IsDouble()) return std::isfinite(value.GetDouble());
  if (value.IsArray()) {
    for (const rapidjson::Value& element : value.GetArray())
      if (!writable(element)) return false;
  }
  return true;
}

void writeValue(TextWriter& writer, const rapidjson::Value& value) {
  switch (value.GetType()) {
    case rapidjson::kNullType:
      writer.Null();
      break;
    case rapidjson::kFalseType:
    case rapidjson::kTrueType:
      writer.Bool(value.GetBool());
      break;
    case rapidjson::kStringType:
      writer.String(value.GetString(), value.GetStringLength());
      break;
    case rapidjson::kNumberType:
      if (value.IsDouble()) {
        writer.Double(value.GetDouble());
      } else if (value.IsInt()) {
        writer.Int(value.GetInt());
      } else if (value.IsUint()) {
        writer.Uint(value.GetUint());
      } else if (value.IsInt64()) {
        writer.Int64(value.GetInt64());
      } else {
        writer.Uint64(value.GetUint64());
      }
      break;
    case rapidjson::kObjectType:
      writer.StartObject();
      for (const auto& member : value.GetObject()) {
        if (!writable(member.value)) continue;
        writer.Key(member.name.GetString(), member.name.GetStringLength());
        writeValue(writer, member.value);
      }
      writer.EndObject();
      break;
    case rapidjson::kArrayType:
      writer.StartArray();
      for (const rapidjson::Value& element : value.GetArray()) writeValue(writer, element);
      writer.EndArray();
      break;
  }
}

// The decimal exponent of a number text's leading non-zero digit; a large negative
// number for zero.
long leadingDigitExponent(std::string_view number) {
  const size_t exponentAt = number.find_first_of("eE");
  const std::string_view mantissa = number.substr(0, exponentAt);
  long exponent = 0;
  if (exponentAt != std::string_view::npos) {
    std::string_view digits = number.substr(exponentAt + 1);
    const bool negative = digits.starts_with('-');
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    // Exponents beyond a few thousand all mean the same here.
    for (char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 100000L);
    if (negative) exponent = -exponent;
  }
  const size_t point = mantissa.find('.');
  const long integerDigits = static_cast<long>((point == std::string_view::npos ? mantissa.size() : point) -
                                               mantissa.starts_with('-'));
  long position = 0;  // of the digit among all mantissa digits
  for (char c : mantissa) {
    if (c < '0' || c > '9') continue;
    if (c != '0') return exponent + integerDigits - position - 1;
    ++position;
  }
  return -1000000L;
}

// The document's own handler behind a nesting count, with numbers converted here: the
// reader hands their text over, and the standard library reads it as the nearest double
// (rapidjson 1.1.0's quick conversion is off by a step for some texts of its own writer,
// such as 3.3999999521443642e38, and its exact one fails on 0e308). Integers keep
// rapidjson's kinds: 32-bit, then 64-bit, then a double.
class BoundedHandler {
 public:
  explicit BoundedHandler(rapidjson::Document& document) : document_(document) {}
  bool tooDeep() const { return tooDeep_; }
  bool numberTooBig() const { return numberTooBig_; }

  bool Null() { return document_.Null(); }
  bool Bool(bool b) { return document_.Bool(b); }
  bool Int(int i) { return document_.Int(i); }
  bool Uint(unsigned u) { return document_.Uint(u); }
  bool Int64(int64_t i) { return document_.Int64(i); }
  bool Uint64(uint64_t u) { return document_.Uint64(u); }
  bool Double(double d) { return document_.Double(d); }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    const std::string_view number(text, length);
    const char* end = text + length;
    if (number.find_first_of(".eE") == std::string_view::npos) {
      if (number.starts_with('-')) {
        int64_t value;
        if (std::from_chars(text, end, value).ec == std::errc()) {
          return value >= INT32_MIN ? document_.Int(static_cast<int>(value)) : document_.Int64(value);
        }
      } else {
        uint64_t value;
        if (std::from_chars(text, end, value).ec == std::errc()) {
          return value <= UINT32_MAX ? document_.Uint(static_cast<unsigned>(value)) : document_.Uint64(value);
        }
      }
    }
    double value = 0.0;
    const std::errc result = std::from_chars(text, end, value).ec;
    if (result == std::errc::result_out_of_range) {
      if (leadingDigitExponent(number) > 0) {
        numberTooBig_ = true;
        return false;
      }
      value = number.starts_with('-') ? -0.0 : 0.0;
    }
    return document_.Double(value);
  }
  bool String(const char* s, rapidjson::SizeType n, bool copy) { return document_.String(s, n, copy); }
  bool Key(const char* s, rapidjson::SizeType n, bool copy) { return document_.Key(s, n, copy); }
  bool StartObject() { return enter() && document_.StartObject(); }
  bool EndObject(rapidjson::SizeType members) {
    --depth_;
    return document_.EndObject(members);
  }
  bool StartArray() { return enter() && document_.StartArray(); }
  bool EndArray(rapidjson::SizeType elements) {
    --depth_;
    return document_.EndArray(elements);
  }

 private:
  bool enter() {
    if (++depth_ <= kMaxJsonNesting) return true;
    tooDeep_ = true;
    return false;
  }

  rapidjson::Document& document_;
  int depth_ = 0;
  bool tooDeep_ = false;
  bool numberTooBig_ = false;
};

// The text as a runtime's text mode reads it: each CR LF pair becomes LF.
// Drops the CR of every CR LF in place, as a file read in text mode would.
void toTextMode(std::string& text) {
  char* out = text.data();
  const char* end = text.data() + text.size();
  for (const char* in = text.data(); in != end; ++in) {
    // A CR stays unless an LF follows it.
    if (*in == '\r' && in + 1 != end && in[1] == '\n') continue;
    *out++ = *in;
  }
  text.resize(size_t(out - text.data()));
}

void clear(rapidjson::Document& document) {
  rapidjson::Document empty;
  document.Swap(empty);
}

const char* orEmpty(const char* path) {
  return path ? path : "";
}

ZUtils::ErrorCode openForReadingFailed(const char* path) {
  ZUtils::ErrorCode error;
  ZUtils::ErrorCode::make(error, "loadRapidJSONDocFromFile", -1, "Failed to open file %s for reading", path);
  return error;
}

ZUtils::ErrorCode saveFailed(const char* format, const char* path) {
  ZUtils::ErrorCode error;
  ZUtils::ErrorCode::make(error, "saveRapidJSONDocToFile", -1, format, path);
  return error;
}

bool writeAll(const FileWriteCalls& calls, int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = calls.write(fd, text.data(), std::min(text.size(), kFileChunk));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// Where a save puts its file: through a symbolic link to the file it names, so the
// rename replaces that file rather than the link.
std::string saveTarget(const char* path) {
  struct stat info;
  if (::lstat(path, &info) == 0 && S_ISLNK(info.st_mode)) {
    if (char* resolved = ::realpath(path, nullptr)) {
      std::string target(resolved);
      std::free(resolved);
      return target;
    }
  }
  return path;
}

}  // namespace

std::string writeRapidJSONText(const rapidjson::Value& root) {
  CrLfBuffer out;
  TextWriter writer(out);
  writer.SetIndent(' ', 4);
  writer.SetFormatOptions(rapidjson::kFormatSingleLineArray);
  if (writable(root)) {
    writeValue(writer, root);
  } else {
    writer.Null();
  }
  return std::string(out.GetString(), out.GetSize());
}

namespace {

// Parses text already in text mode (see parseRapidJSONText).
ZUtils::ErrorCode parseTextMode(rapidjson::Document& document, const std::string& text, const char* path) {
  rapidjson::Document parsed;
  rapidjson::ParseResult result;
  const char* reason = nullptr;
  auto generate = [&](rapidjson::Document& target) {
    rapidjson::StringStream stream(text.c_str());
    BoundedHandler handler(target);
    rapidjson::Reader reader;
    constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
    result = reader.Parse<kFlags>(stream, handler);
    if (handler.tooDeep()) reason = "Document nested too deeply.";
    if (handler.numberTooBig()) reason = rapidjson::GetParseError_En(rapidjson::kParseErrorNumberTooBig);
    return !result.IsError();
  };
  parsed.Populate(generate);
  document.Swap(parsed);
  if (!result.IsError()) return {};

  const int offset = static_cast<int>(std::min<size_t>(result.Offset(), INT_MAX));
  if (!reason) reason = rapidjson::GetParseError_En(result.Code());
  ZUtils::ErrorCode error;
  ZUtils::ErrorCode::make(error, "loadRapidJSONDocFromFile", -2,
                          "Failed to parse JSON file %s (at %d bytes): %s", orEmpty(path), offset, reason);
  logMessage("%s", error.message());
  return error;
}

}  // namespace

ZUtils::ErrorCode parseRapidJSONText(rapidjson::Document& document, std::string_view bytes,
                                     const char* path) {
  std::string text(bytes);
  toTextMode(text);
  return parseTextMode(document, text, path);
}

const FileWriteCalls& systemFileWriteCalls() {
  static const FileWriteCalls calls{
      [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
      [](int fd, const void* bytes, size_t count) { return ::write(fd, bytes, count); },
      [](int fd) { return ::fsync(fd); },
      [](int fd) { return ::close(fd); },
      [](const char* from, const char* to) { return ::rename(from, to); },
  };
  return calls;
}

}  // namespace settings

ZUtils::ErrorCode saveRapidJSONDocToFile(const char* path, const rapidjson::Value& document) {
  return saveRapidJSONDocToFile(path, document, settings::systemFileWriteCalls());
}

ZUtils::ErrorCode saveRapidJSONDocToFile(const char* path, const rapidjson::Value& document,
                                         const settings::FileWriteCalls& calls) {
  using namespace settings;
  path = orEmpty(path);
  constexpr const char* kOpenFailed = "Failed to open file %s for writing";
  if (!*path) return saveFailed(kOpenFailed, path);
  const std::string target = saveTarget(path);
  struct stat existing;
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  // The rename could replace a file the user may not write, or something that is no file.
  if (exists && (!S_ISREG(existing.st_mode) || ::access(target.c_str(), W_OK) != 0))
    return saveFailed(kOpenFailed, path);

  const std::string text = writeRapidJSONText(document);
  static std::atomic<unsigned> serial{0};
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    fd = calls.open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return saveFailed(kOpenFailed, path);
  // The new file keeps the permissions of the one it replaces.
  if (exists) ::fchmod(fd, existing.st_mode & 07777);

  bool ok = writeAll(calls, fd, text) && calls.sync(fd) == 0;
  ok = calls.close(fd) == 0 && ok;
  ok = ok && calls.rename(temporary.c_str(), target.c_str()) == 0;
  if (ok) return {};
  ::unlink(temporary.c_str());
  return saveFailed("Failed to write file %s", path);
}

ZUtils::ErrorCode loadRapidJSONDocFromFile(rapidjson::Document& document, const char* path) {
  using namespace settings;
  path = orEmpty(path);
  // Non-blocking, so that a pipe without a writer is refused rather than waited on.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat info;
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) ::close(fd);
    clear(document);
    return openForReadingFailed(path);
  }
  std::string bytes;
  bool failed = false;
  // The whole file in one read where its size holds; a file that grows is read on.
  const size_t chunk = std::max(kFileChunk, size_t(info.st_size) + 1);
  for (;;) {
    const size_t held = bytes.size();
    bytes.resize(held + chunk);
    const ssize_t n = ::read(fd, bytes.data() + held, chunk);
    bytes.resize(held + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
  }
  ::close(fd);
  if (failed) {
    clear(document);
    ZUtils::ErrorCode error;
    ZUtils::ErrorCode::make(error, "loadRapidJSONDocFromFile", -1, "Failed to read file %s", path);
    return error;
  }
  toTextMode(bytes);
  return parseTextMode(document, bytes, path);
}
