// Test helpers for the registry of the simulated Windows: raw writes and reads that
// do not go through the engine, so that tests check the engine against them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win/error.h"
#include "win/registry.h"
#include "win/text.h"

namespace registry_test {

inline bool keyExists(win::HKEY root, const std::string& path) {
  std::u16string wide = win::utf8ToUtf16(path);
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExW(root, wide.c_str(), 0, win::KEY_READ, &key) != win::ERROR_SUCCESS) return false;
  win::RegCloseKey(key);
  return true;
}

inline void putValue(win::HKEY root, const std::string& path, const std::string& name,
                     const std::vector<uint8_t>& bytes, win::DWORD type) {
  std::u16string wide = win::utf8ToUtf16(path), wideName = win::utf8ToUtf16(name);
  win::HKEY key = nullptr;
  ASSERT_EQ(win::RegCreateKeyExW(root, wide.c_str(), 0, nullptr, 0, win::KEY_WRITE, nullptr, &key, nullptr),
            0)
      << path;
  ASSERT_EQ(win::RegSetValueExW(key, wideName.c_str(), 0, type, bytes.data(),
                                static_cast<win::DWORD>(bytes.size())),
            0);
  win::RegCloseKey(key);
}

inline void putText(win::HKEY root, const std::string& path, const std::string& name, const std::string& text,
                    win::DWORD type = win::REG_SZ) {
  std::u16string data = win::utf8ToUtf16(text);
  const auto* raw = reinterpret_cast<const uint8_t*>(data.c_str());
  putValue(root, path, name, std::vector<uint8_t>(raw, raw + (data.size() + 1) * 2), type);
}

// The stored bytes and type of a value; false when it is absent.
inline bool getValue(win::HKEY root, const std::string& path, const std::string& name,
                     std::vector<uint8_t>& bytes, win::DWORD& type) {
  std::u16string wide = win::utf8ToUtf16(path), wideName = win::utf8ToUtf16(name);
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExW(root, wide.c_str(), 0, win::KEY_READ, &key) != win::ERROR_SUCCESS) return false;
  win::DWORD size = 0;
  bool found =
      win::RegQueryValueExW(key, wideName.c_str(), nullptr, &type, nullptr, &size) == win::ERROR_SUCCESS;
  bytes.assign(size, 0);
  if (found && size)
    found = win::RegQueryValueExW(key, wideName.c_str(), nullptr, &type, bytes.data(), &size) ==
            win::ERROR_SUCCESS;
  win::RegCloseKey(key);
  return found;
}

}  // namespace registry_test
