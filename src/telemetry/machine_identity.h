// The machine identity of the session-start record: a digest of the system product
// UUID, else a random identity kept in the telemetry folder's "systemid". The UUID
// itself never leaves this file: it is neither logged, stored nor sent.
#pragma once

#include <string>
#include <string_view>

#include "foundation/error_code.h"
#include "foundation/ref_string.h"

// The system product UUID as Windows reports it, trimmed, in text (also when the
// query failed). Fails with the query's exit code and its output.
ZUtils::ErrorCode getWMISystemUUID(ZUtils::RefString& text);

// The identity, empty when none could be made.
ZUtils::RefString machineId();

// "sha256:" followed by the Base64 SHA-256 digest of text's bytes (51 characters).
std::string digestIdentity(std::string_view text);
