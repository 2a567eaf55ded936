// The program's look as the program start installs it: the palette, then the
// application style sheet ":/res/tesmor_style.qss".
#pragma once

#include <QString>

class QApplication;

// Registers the library's resources (":/res/..."); safe to call any number of times.
void initUiResources();

// The application style sheet's text.
QString uiStyleSheet();

// Installs uiPalette() as the application palette and the style sheet over it.
void installUiLook(QApplication& app);
