/*
 * Finds the temporary folder through GetTempPathW and creates uniquely named empty files. The two
 * folder functions ask the system separately: one keeps its first answer in a static buffer, the
 * other asks on each call. createTempFile uses neither, so a caller that wants the file in that
 * folder passes it as part of the prefix.
 */
#include "system/zutils/temp_files.h"

#include <cstring>
#include <ctime>
#include <string>

#include "system/zutils/wide_text.h"
#include "win/error.h"
#include "win/files.h"

namespace ZUtils {

const char* getTempDirectoryCached() {
  static char cached[1040];
  static bool done = false;
  if (!done) {
    win::WCHAR wide[1024];
    win::DWORD n = win::GetTempPathW(1024, wide);
    // A result of 1024 or more is the size GetTempPathW needs, with the path not stored, so it
    // takes the fallback like a failure.
    int bytes = n > 0 && n < 1024 ? wideToUtf8(wide, nullptr, 0) : -1;
    if (bytes <= 0 || bytes >= 1040)
      std::strcpy(cached, "C:\\Temp\\");
    else
      wideToUtf8(wide, cached, sizeof cached);
    done = true;
  }
  return cached;
}

void createTempFile(RefString& out, const char* prefix, const char* suffix) {
  out.reset();
  std::string name = std::string(prefix ? prefix : "") + "XXXXXXX" + (suffix ? suffix : "");
  size_t at = std::strlen(prefix ? prefix : "");
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  uint64_t state = static_cast<uint64_t>(std::time(nullptr)) ^ 0x38ECAC5FB3251675ull;
  auto shift = [&state] {
    state ^= state >> 20;
    state ^= state << 41;
    state ^= state >> 5;
  };
  shift();
  state *= 0x6A5D39EAE116586Dull;
  for (int attempt = 0; attempt < 280000; ++attempt) {
    shift();
    uint64_t output = state * 0x6A5D39EAE116586Dull;
    for (int k = 0; k < 7; ++k) {
      name[at + static_cast<size_t>(k)] = kAlphabet[output % 36];
      output /= 36;
    }
    Utf8ToWideText wide(name.c_str());
    // CREATE_NEW checks and creates in one step, so a name taken meanwhile fails instead of being
    // opened.
    win::HANDLE h = win::CreateFileW(wide.wide(), win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr,
                                     win::CREATE_NEW, win::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != win::INVALID_HANDLE_VALUE) {
      win::CloseHandle(h);
      break;
    }
    // Only a taken name is worth another draw; a missing folder would fail for every name.
    if (win::GetLastError() != win::ERROR_FILE_EXISTS && win::GetLastError() != win::ERROR_ALREADY_EXISTS)
      break;
  }
  out = RefString::fromCString(name.c_str());
}

int getTempPath(char* buffer, int size) {
  if (!buffer || size <= 0) return 1;
  win::WCHAR wide[1024];
  win::DWORD n = win::GetTempPathW(1024, wide);
  if (n == 0 || n >= 1024) return 1;
  wideToUtf8(wide, buffer, size - 1);
  buffer[size - 1] = 0;
  // At least one character stays, so a lone "\" is kept.
  size_t len = std::strlen(buffer);
  while (len > 1 && (buffer[len - 1] == '\\' || buffer[len - 1] == '/')) buffer[--len] = 0;
  return 0;
}

}  // namespace ZUtils
