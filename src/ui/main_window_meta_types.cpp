/*
 * Registers under the listed names the types that queued connections look up at run time; the
 * table pointers use their spelled-out template names.
 */
#include "ui/main_window_meta_types.h"

void registerMainWindowMetaTypes() {
  qRegisterMetaType<LightUIMode>("LightUIMode");
  qRegisterMetaType<zedx::Light>("zedx::Light");
  qRegisterMetaType<zedx::LightEntry>("zedx::LightEntry");
  qRegisterMetaType<zedx::MovableUID>("zedx::MovableUID");
  qRegisterMetaType<const MovableUidTable*>("const ZE::Table<zedx::MovableUID>*");
  qRegisterMetaType<const LightIndexTable*>("const ZE::Table<int,-1>*");
}
