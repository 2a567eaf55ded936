/*
 * Defines the per-thread count of open scopes, starting at zero.
 */
#include "foundation/throwing_new.h"

namespace ZUtils {

thread_local int throwingNewScopes = 0;

}  // namespace ZUtils
