// An embedded installation as the payload's installations block lists it: where its
// data starts within the block (already past its header) and the header itself.
#pragma once

#include <cstdint>

struct InstallationHeader {
  uint8_t reserved[300] = {};
  char alias[260] = {};
  int64_t size = 0;  // bytes of data after the header
};

struct InstallationRecord {
  int64_t dataOffset = 0;
  InstallationHeader header;
};
