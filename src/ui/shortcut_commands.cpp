/*
 * Turns the hot-key system's two kinds of number into text for the user. A command id indexes a
 * fixed table of source strings, and the string found there is translated at the time of the call,
 * so the table itself holds plain literals. A key code takes a separate route: Qt formats it
 * first, and the mouse-button codes are then swapped for readable names in the result. Neither
 * function keeps state, so they can be called in either order.
 */
#include "ui/shortcut_commands.h"

#include <QCoreApplication>
#include <QKeySequence>

#include <iterator>

namespace {

// The position in the table is the id minus one: the first entry is id 1 and the last, "Switch to
// Previous Camera", is id 47. Inserting or reordering an entry renumbers the ones after it.
// QT_TRANSLATE_NOOP leaves the literal as it is and only marks it for Qt's translation extraction.
const char* const kCommandNames[] = {
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "[M] Change Focus Distance"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "[M] Change FOV"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "[M] Dolly Camera Sideways"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "[M] Orbit Camera"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "[M] Fine/Smooth Camera Zoom"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "[M] Roll Camera"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Toggle First Person Mode"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Toggle Interface"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Toggle Fullscreen Mode"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Flip Up Axis Z/Y"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Play/Pause Animation"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Pause Rendering"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Make Selection Invisible"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Make Selection Visible"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Frame Selected/Scene"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Toggle Camera Collision"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Select Parent"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Toggle Camera Recording"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Toggle Video Recording"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Select"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Group Select"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Translate"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Rotate"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Scale"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Pick Focus"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Undo"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Redo"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Undo Camera"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Redo Camera"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Camera Move Forward"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Camera Move Backward"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Camera Move Left"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Camera Move Right"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Camera Move Up"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Camera Move Down"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Camera Move Faster"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Camera Ignore Collisions"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Camera Pan Up"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Camera Pan Down"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Camera Pan Left"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Camera Pan Right"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Level the Camera"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Save New Camera"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Overwrite Camera"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Switch to Home Camera"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Switch to Next Camera"),
    QT_TRANSLATE_NOOP("TesmorQMainWindow", "Switch to Previous Camera"),
};
// Stops the build when an entry is added or dropped; a swap of two entries passes unnoticed.
static_assert(std::size(kCommandNames) == 47);

}  // namespace

QString commandName(int keyId) {
  // Ids start at 1, so 0, negative ids and 48 upwards give a null string. The size is cast to int
  // to keep the comparison signed.
  if (keyId < 1 || keyId > int(std::size(kCommandNames))) return QString();
  // The context must be the same text as in the table's macros, or the lookup finds no translation
  // and returns the English source.
  return QCoreApplication::translate("TesmorQMainWindow", kCommandNames[keyId - 1]);
}

QString hotKeyText(int keyCode) {
  // Qt turns a low code into the character with that number, so the codes 1, 2 and 4 come out as
  // unprintable characters, after the text of any modifiers. Code 0 is an empty sequence and gives
  // empty text.
  QString text = QKeySequence(keyCode).toString(QKeySequence::NativeText);
  // Replacing inside the text, rather than testing keyCode, keeps modifiers: Ctrl combined with
  // code 2 ends in "RMB" after Qt's native name for Ctrl.
  text.replace(QChar(1), QStringLiteral("LMB"));
  text.replace(QChar(2), QStringLiteral("RMB"));
  text.replace(QChar(4), QStringLiteral("MidMB"));
  return text;
}
