// What this folder's benchmarks share beside their main (offscreen_bench_main.cpp).
#pragma once

#include <QApplication>
#include <QWidget>
#include <QWindow>

#include <cstdlib>

// Shows the widget and waits until its window is exposed, so that repaint() paints into
// the offscreen backing store; a benchmark that cannot get there measures nothing.
inline void showExposed(QWidget& widget) {
  widget.show();
  for (int i = 0; i < 100 && !(widget.windowHandle() && widget.windowHandle()->isExposed()); ++i)
    QApplication::processEvents();
  if (!widget.windowHandle() || !widget.windowHandle()->isExposed()) std::abort();
}
