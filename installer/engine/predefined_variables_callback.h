// The second interface of the install engine: it answers the names the installer
// itself computes (its directory, the temporary folder, the system folders, ...),
// which the variable manager asks before its own table.
#pragma once

class PredefinedVariablesCallback {
 public:
  virtual ~PredefinedVariablesCallback() = default;
  // 1: a predefined name, its value in the buffer (which may be null); 2: not one,
  // or its value cannot be obtained.
  virtual int getValue(const char* name, char* buffer, int capacity) = 0;
};
