/*
 * Visits the registered descriptors in order; without a callback it just counts them.
 */
#include "plugin/system_lib_desc.h"

int SystemLibDesc::enumerate(EnumPluginDescCallback* callback) {
  if (!callback) return descs_.count();
  for (int i = 0; i < descs_.count(); ++i)
    if (!callback->visit(descs_[i])) return i;
  return descs_.count();
}
