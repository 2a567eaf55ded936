// Enabling and disabling one privilege of an access token.
#pragma once

#include "win/types.h"

// True when the privilege (a Windows name such as "SeDebugPrivilege") now has the
// wanted state; false when it is unknown or the token refused the change.
bool setTokenPrivilege(win::HANDLE token, const char* privilege, bool enable);
