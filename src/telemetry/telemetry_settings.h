// Where telemetry goes, where the update check asks, and where telemetry keeps its
// files. The metrics host and the digest seed are the receiving service's; nothing
// reaches a real host until a deployment names one in PROSKET_TELEMETRY_URL or
// PROSKET_UPDATE_URL.
#pragma once

#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <cstdint>

// Every request body's XXH64 is taken with this seed, which the receiving service
// expects.
inline constexpr uint64_t kContentHashSeed = 0x7a75627261503031ull;

// Under the reserved .invalid domain, so an unconfigured build contacts nobody.
inline constexpr const char* kDefaultMetricsHost = "https://metrics.prosket.invalid";
inline constexpr const char* kMetricsPath = "/sink";

// The configuration endpoint of the update check, likewise unconfigured by default.
inline constexpr const char* kDefaultUpdateHost = "https://config.prosket.invalid";
inline constexpr const char* kVersionFilePath = "/prosket/version.json";
inline constexpr const char* kDriverListPath = "/prosket/drivers.json";

// The request address: the host and port of PROSKET_TELEMETRY_URL (else the default
// host), always over HTTPS, port 443 when none is given, path "/sink".
QUrl telemetryEndpoint();

// The address of path on the configuration endpoint: the scheme, host and port of
// PROSKET_UPDATE_URL when it names an http or https host, else of the default host.
QUrl updateCheckUrl(const char* path);

// The default TLS configuration, with the certificates of the PEM file that
// PROSKET_TLS_CA_FILE names added to the trusted ones.
QSslConfiguration telemetrySslConfiguration();

// $LOCALAPPDATA (else the per-user data folder) followed by "/RirevEzora/telemetry".
QString telemetryFolder();
