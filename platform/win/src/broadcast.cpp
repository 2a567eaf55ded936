/*
 * Sends no message at all: both variants zero the result, report success, and for a broadcast
 * append one tab-separated record to a journal file under the root. The wide variant turns its
 * text into UTF-8 first, so both can share one helper.
 */
#include "win/broadcast.h"
#include "state_file.h"

#include <string>

#include "win/root.h"
#include "win/text.h"

namespace win {

namespace {

void journal(char kind, UINT message, WPARAM wParam, const std::string& text, UINT flags, UINT timeout) {
  ensureRoot();
  std::string shown;
  // Tabs and line breaks separate the fields and records of the journal, so inside the text they
  // become blanks: "a\tb" is stored as "a b".
  for (char c : text) shown += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
  appendStateFile(rootFile(kBroadcastJournalFile),
                  std::string(1, kind) + '\t' + std::to_string(message) + '\t' + std::to_string(wParam) +
                      '\t' + shown + '\t' + std::to_string(flags) + '\t' + std::to_string(timeout) + '\n');
}

}  // namespace

LRESULT SendMessageTimeoutA(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                            DWORD_PTR* result) {
  if (result) *result = 0;
  if (window == HWND_BROADCAST) {
    // lParam is taken for a string pointer only on a broadcast; null is journalled as empty text.
    const char* text = reinterpret_cast<const char*>(lParam);
    journal('A', message, wParam, text ? text : "", flags, timeout);
  }
  return 1;
}

LRESULT SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                            DWORD_PTR* result) {
  if (result) *result = 0;
  if (window == HWND_BROADCAST) {
    const WCHAR* text = reinterpret_cast<const WCHAR*>(lParam);
    journal('W', message, wParam, text ? utf16ToUtf8(text) : "", flags, timeout);
  }
  return 1;
}

}  // namespace win
