// PConsole, the installer's log sink, and PFileConsole, its form that writes to a
// file. A line is a prefix (line counter, thread, local time, as the flags say), the
// text and "\r\n".
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "system/zutils/error_code.h"

class PFileStream;

class PConsole {
 public:
  static constexpr uint32_t kLineCounter = 1;
  static constexpr uint32_t kLocalTime = 2;
  static constexpr uint32_t kThreadId = 4;

  virtual ~PConsole() = default;
  virtual ZUtils::ErrorCode open(const char* path, uint32_t mode) { return {}; }
  virtual ZUtils::ErrorCode close() { return {}; }
  virtual void idle() {}
  virtual void write(const char* bytes, int64_t count) = 0;
  virtual int reserved() { return 0; }
  // True once a line could not be written whole: what the sink holds is incomplete.
  virtual bool writeFailed() const { return false; }

  void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void alert(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void writeLine(const char* text);

  int32_t lineCounter = 0;
  uint8_t enabled = 1;
  uint32_t flags = kLineCounter | kLocalTime;

  // Where the local time comes from; tests freeze it. False when it cannot be read.
  using LocalTimeSource = bool (*)(struct tm& out);
  static LocalTimeSource localTimeSource;

 private:
  void formatAndWrite(const char* lead, const char* format, va_list args);
};

class PFileConsole : public PConsole {
 public:
  ~PFileConsole() override;
  // Closes the current file and creates a new one (mode 0 truncates, 1 appends).
  ZUtils::ErrorCode open(const char* path, uint32_t mode) override;
  ZUtils::ErrorCode close() override;
  void write(const char* bytes, int64_t count) override;
  bool isOpen() const;
  bool writeFailed() const override { return writeFailed_; }
  // Writes what holdWrites kept back.
  void flushHeld();
  // What this file has been given and has taken, when keepCopy is set (cleared by open).
  const std::string& copy() const { return copy_; }

  int32_t flushEveryWrite = 0;
  // Lines are kept in memory up to a few KiB and written together (and at close): for
  // a file nobody reads before it is closed.
  int32_t holdWrites = 0;
  // Keeps each line written in memory too: a journal whose file breaks can still be
  // replayed from what it took.
  int32_t keepCopy = 0;

 private:
  void writeThrough(const char* bytes, int64_t count);

  PFileStream* stream_ = nullptr;
  std::string held_;
  std::string copy_;
  bool writeFailed_ = false;
};
