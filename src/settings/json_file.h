// JSON documents on disk: the writer and reader every .prosket document and test
// suite goes through, so that the layout, line ends, number text and error records
// are the same everywhere.
//
// Layout: four-space indentation, one object member per line, every array on one line
// with ", " between elements (an object inside an array still puts its members on lines
// of their own), CR LF line ends, nothing after the root's closing brace. Numbers in
// rapidjson's shortest text that reads back exactly (1.0, 0.10000000149011612).
// A number that is not finite cannot be written as JSON: its member is left out, and an
// array holding one is left out whole, so the file always parses again.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "foundation/error_code.h"
#include "settings/json_document.h"

namespace settings {

// Nesting deeper than this fails to parse: a document needs six levels, and the bound
// keeps a dropped file of brackets from exhausting memory or the stack.
inline constexpr int kMaxJsonNesting = 64;

// The bytes the writer puts in a file for a value.
std::string writeRapidJSONText(const rapidjson::Value& root);

// Parses file bytes as the reader does: CR LF read as LF (error offsets count that
// way), rapidjson's default syntax, numbers read exactly (each text as the nearest
// double), iteratively within kMaxJsonNesting. On success the
// document holds the parsed value, on failure null; the error record names path and
// also goes to the log.
ZUtils::ErrorCode parseRapidJSONText(rapidjson::Document& document, std::string_view bytes, const char* path);

// The system calls a save makes, so that tests can make each of them fail.
struct FileWriteCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*write)(int fd, const void* bytes, size_t count);
  int (*sync)(int fd);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
};
const FileWriteCalls& systemFileWriteCalls();

}  // namespace settings

// Writes the value to a temporary file beside path and renames it over path, so a
// failed save leaves the previous file as it was. Errors (operation
// "saveRapidJSONDocToFile", code -1): "Failed to open file %s for writing" when the
// file cannot be created or written (or path names something other than a file),
// "Failed to write file %s" when a write, the flush to disk, the close or the rename
// fails. Through a symbolic link the file it names is replaced, keeping its permissions.
ZUtils::ErrorCode saveRapidJSONDocToFile(const char* path, const rapidjson::Value& document);
ZUtils::ErrorCode saveRapidJSONDocToFile(const char* path, const rapidjson::Value& document,
                                         const settings::FileWriteCalls& calls);
inline void saveRapidJSONDocToFile(ZUtils::ErrorCode& error, const char* path,
                                   const rapidjson::Value& document) {
  error = saveRapidJSONDocToFile(path, document);
}

// Reads and parses a regular file into document (see parseRapidJSONText); after a
// failure the document is null. Errors
// (operation "loadRapidJSONDocFromFile"): code -1 "Failed to open file %s for reading"
// (also for a folder or other non-file), code -1 "Failed to read file %s", code -2
// "Failed to parse JSON file %s (at %d bytes): %s" with the offset and rapidjson's text.
ZUtils::ErrorCode loadRapidJSONDocFromFile(rapidjson::Document& document, const char* path);
inline void loadRapidJSONDocFromFile(ZUtils::ErrorCode& error, rapidjson::Document& document,
                                     const char* path) {
  error = loadRapidJSONDocFromFile(document, path);
}
