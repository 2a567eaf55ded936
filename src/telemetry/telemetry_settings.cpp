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
