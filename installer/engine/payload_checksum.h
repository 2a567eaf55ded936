// The checksum trailer at the end of an installer file: "MD5SUM: " and the MD5 of the
// file from its first byte up to the marker, or "v2sum: " and the MD5 from offset
// 5000 (so that the executable's headers may change afterwards, as code signing does).
#pragma once

// True when a trailer starts within the last 20000 bytes and its digest matches;
// false in every other case. Positions are 64-bit, so files of 2 GiB or more are
// checked as any other.
bool verifyPayloadChecksum(const char* path);
