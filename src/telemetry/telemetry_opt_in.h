// The user's telemetry opt-in: a per-user environment variable kept in the registry
// (HKEY_CURRENT_USER\Environment, REG_SZ "ZUBRA_PROSKET_SEND_FEEDBACK"). It is on when
// the value is a REG_SZ that fits in 256 bytes and starts with "1"; off otherwise,
// missing included.
#pragma once

inline constexpr char16_t kOptInKey[] = u"Environment";
inline constexpr char16_t kOptInValueName[] = u"ZUBRA_PROSKET_SEND_FEEDBACK";
inline constexpr unsigned kOptInValueMaxBytes = 256;

bool readTelemetryOptIn();

// Stores "1" or "0"; false when the key cannot be written.
bool writeTelemetryOptIn(bool enabled);

// Tells the running programs that the user's environment changed.
void announceEnvironmentChange();
