// One-pixel separator lines in the scheme's darkest colour, drawn by a style sheet border.
#pragma once

#include <QFrame>

class TesmorHSeparator : public QFrame {
  Q_OBJECT

 public:
  TesmorHSeparator();
};

class TesmorVSeparator : public QFrame {
  Q_OBJECT

 public:
  TesmorVSeparator();
};
