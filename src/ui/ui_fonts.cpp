/*
 * The static's initialiser registers the substitution once, before the first font is made.
 */
#include "ui/ui_fonts.h"

QFont segoeUiFont(int pointSize) {
  static const bool substituted = [] {
    QFont::insertSubstitution(QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans"));
    return true;
  }();
  (void)substituted;
  return QFont(QStringLiteral("Segoe UI"), pointSize);
}
