/*
 * Copies and moves the records of the dialog description and names the colour slots of the theme.
 * A dialog's plain values and shared condition go through copyOwnFields in both cases; after that,
 * assign rebuilds each table record by record, while take exchanges the tables. Copying a dialog
 * therefore also copies its static elements, and each of those duplicates the text it owns.
 */
#include "engine/dialog_records.h"

#include <cstring>
#include <utility>

#include "system/zutils/heap.h"

// The position of a key is its slot in ThemeColours::colours, so "DialogBackground" is slot 0 and
// "CheckBoxCheckMark" slot 29. Changing the order here moves the colours of existing keys.
const char* const ThemeColours::kKeys[ThemeColours::kCount] = {
    "DialogBackground",
    "DialogForeground",
    "ListBackground",
    "InputBoxBackground",
    "InputBoxText",
    "LinkButtons",
    "ButtonsBackground",
    "ButtonsText",
    "ActiveButtonsBackground",
    "ActiveButtonsText",
    "ActiveText",
    "InactiveText",
    "HighlightedText",
    "ProgressBarForeground",
    "ProgressBarBackground",
    "FieldForeground",
    "FieldBackground",
    "InvalidFieldForeground",
    "InvalidFieldBackground",
    "StaticElements",
    "DefaultButtonBackground",
    "DefaultButtonText",
    "DefaultActiveButtonBackground",
    "DefaultActiveButtonText",
    "CheckBoxTextOff",
    "CheckBoxTextOn",
    "CheckBoxPadOff",
    "CheckBoxPadOn",
    "CheckBoxPadHovered",
    "CheckBoxCheckMark",
};

StaticElementDesc& StaticElementDesc::operator=(const StaticElementDesc& other) {
  if (this == &other) return *this;
  kind = other.kind;
  std::memcpy(name, other.name, sizeof name);
  std::memcpy(condition, other.condition, sizeof condition);
  std::memcpy(details, other.details, sizeof details);
  // The new text is built before the old one is freed. If the allocation fails, the element ends
  // up with a null text.
  char* copy = nullptr;
  if (other.text) {
    size_t length = std::strlen(other.text) + 1;
    copy = static_cast<char*>(ZUtils::heapAlloc(length));
    if (copy) std::memcpy(copy, other.text, length);
  }
  ZUtils::freeAndNull(text);
  text = copy;
  layout = other.layout;
  return *this;
}

StaticElementDesc::~StaticElementDesc() {
  ZUtils::freeAndNull(text);
}

namespace {

template <typename T>
void refill(ZE::Table<T>& target, const ZE::Table<T>& source) {
  target.clear();
  target.ensureCapacity(source.count());
  for (const T& item : source) target.append(item);
}

}  // namespace

void InstallDialog::copyOwnFields(const InstallDialog& other) {
  elementIndex = other.elementIndex;
  width = other.width;
  height = other.height;
  kindFlags = other.kindFlags;
  backgroundColour = other.backgroundColour;
  foregroundColour = other.foregroundColour;
  // Copies the handle, so both dialogs hold a reference to one condition object and share its
  // state.
  dialogCondition = other.dialogCondition;
  std::memcpy(name, other.name, sizeof name);
  std::memcpy(condition, other.condition, sizeof condition);
}

void InstallDialog::assign(const InstallDialog& other) {
  copyOwnFields(other);
  autoCondition = other.autoCondition;
  installerAlias = other.installerAlias;
  refill(fields, other.fields);
  refill(staticElements, other.staticElements);
  refill(buttons, other.buttons);
  refill(tasks, other.tasks);
  // Each sub-dialog is itself an InstallDialog, so its copy comes back through assign and the
  // nested tree is duplicated.
  refill(subDialogs, other.subDialogs);
  refill(triggers, other.triggers);
  refill(retain, other.retain);
}

// After the swaps the source holds the target's former tables, which are empty when the target is
// being constructed. The source also keeps its scalars and its reference to the condition.
void InstallDialog::take(InstallDialog& other) {
  copyOwnFields(other);
  autoCondition = std::move(other.autoCondition);
  installerAlias = std::move(other.installerAlias);
  fields.swap(other.fields);
  staticElements.swap(other.staticElements);
  buttons.swap(other.buttons);
  tasks.swap(other.tasks);
  subDialogs.swap(other.subDialogs);
  triggers.swap(other.triggers);
  retain.swap(other.retain);
}
