/*
 * Derives the network addresses, TLS settings and folder from environment variables, with a
 * fallback for each address and the folder. The variables are read again on every call, so a
 * change affects the next call but not values a caller already holds.
 */
#include "telemetry/telemetry_settings.h"

#include <QStandardPaths>
#include <QtGlobal>

QUrl telemetryEndpoint() {
  QUrl configured(qEnvironmentVariable("PROSKET_TELEMETRY_URL"));
  QUrl endpoint;
  endpoint.setScheme(QStringLiteral("https"));
  if (configured.isValid() && !configured.host().isEmpty()) {
    endpoint.setHost(configured.host());
    endpoint.setPort(configured.port(443));
  } else {
    endpoint.setHost(QUrl(QString::fromLatin1(kDefaultMetricsHost)).host());
    endpoint.setPort(443);
  }
  endpoint.setPath(QString::fromLatin1(kMetricsPath));
  return endpoint;
}

QUrl updateCheckUrl(const char* path) {
  QUrl configured(qEnvironmentVariable("PROSKET_UPDATE_URL"));
  const QString scheme = configured.scheme();
  // Text without a scheme falls back as well: "localhost:8080" parses as scheme "localhost" with
  // no host.
  if (!configured.isValid() || configured.host().isEmpty() ||
      (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
    configured = QUrl(QString::fromLatin1(kDefaultUpdateHost));
  QUrl url;
  url.setScheme(configured.scheme());
  url.setHost(configured.host());
  // port() is -1 when none is given, which leaves the port unset so that the scheme's default
  // applies.
  url.setPort(configured.port());
  url.setPath(QString::fromLatin1(path));
  return url;
}

QSslConfiguration telemetrySslConfiguration() {
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  const QString caFile = qEnvironmentVariable("PROSKET_TLS_CA_FILE");
  if (!caFile.isEmpty()) configuration.addCaCertificates(caFile);
  return configuration;
}

QString telemetryFolder() {
  QString base = qEnvironmentVariable("LOCALAPPDATA");
  if (base.isEmpty()) base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  return base + QStringLiteral("/RirevEzora/telemetry");
}
