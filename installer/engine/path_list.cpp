/*
 * Keeps copies of texts in heap slots of one fixed size and sends them to the installer's window
 * in the order they were added.
 */
#include "engine/path_list.h"

#include <cstdlib>

#include "engine/installer_ui.h"
#include "system/zutils/ref_string.h"

void PathList::add(const char* text) {
  if (!text) return;
  char* slot = static_cast<char*>(std::malloc(kSlotSize));
  // Without memory the text is dropped and the list stays as it was.
  if (!slot) return;
  ZUtils::RefString::copyBounded(slot, text, kSlotSize);
  texts_.append(slot);
}

const char* PathList::get(int i) const {
  return i >= 0 && i < texts_.count() ? texts_[i] : nullptr;
}

void PathList::clear() {
  // The table holds bare pointers, so the slots are freed here first.
  for (char* text : texts_) std::free(text);
  texts_.reserve(0);
}

void PathList::show(InstallerUI* ui, const char* title) const {
  if (!ui) return;
  if (title) {
    ui->refresh();
    ui->addDetailText(title, 0);
  }
  for (int i = 0; i < texts_.count(); ++i) {
    ui->refresh();
    ui->addDetailText(texts_[i], i % 32 == 0);
  }
  ui->addDetailText(nullptr, 1);
}
