// Which of the installer's two builds this process is: the main one, or the older
// build made from the same sources (installer2). The program fixes it once at
// start-up, before any other thread runs; the parts of the library without an object
// to carry it (error text, the thread pool's lists) read it here.
#pragma once

namespace ZUtils {

enum class Dialect : int {
  kMain = 0,
  kSecond = 1,
};

Dialect libraryDialect();
void setLibraryDialect(Dialect dialect);
inline bool isSecondDialect(Dialect dialect) { return dialect == Dialect::kSecond; }

}  // namespace ZUtils
