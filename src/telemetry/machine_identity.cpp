#include "telemetry/machine_identity.h"

#include <openssl/evp.h>

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include "foundation/text_helpers.h"
#include "telemetry/telemetry_settings.h"
#include "win/machine_uuid.h"

namespace {

bool isMachineUuid(const char* text) {
  QUuid uuid = QUuid::fromString(QLatin1String(text));
  return !uuid.isNull();
}

// The identity kept in the telemetry folder, made on first use. The folder is made
// only by switching telemetry on, so nothing is written while it is off.
ZUtils::RefString storedIdentity() {
  const QString path = telemetryFolder() + QStringLiteral("/systemid");
  if (QFileInfo::exists(path)) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    return ZUtils::RefString(file.readAll().trimmed().constData());
  }
  const QByteArray fresh = QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::Text)) file.write(fresh);
  return ZUtils::RefString(fresh.constData());
}

}  // namespace

ZUtils::ErrorCode getWMISystemUUID(ZUtils::RefString& text) {
  win::SystemUuidAnswer answer = win::querySystemProductUuid();
  const QByteArray output = QByteArray::fromStdString(answer.output).trimmed();
  text.assignN(output.constData(), output.size());
  ZUtils::ErrorCode error;
  if (answer.exitCode != 0)
    ZUtils::ErrorCode::make(error, "getWMISystemUUID", answer.exitCode, "stdout: %s stderr: %s",
                            output.constData(), answer.errorOutput.c_str());
  return error;
}

std::string digestIdentity(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  EVP_Digest(text.data(), text.size(), digest, &digestSize, EVP_sha256(), nullptr);
  char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3)];
  int encodedSize =
      base64Encode(digest, static_cast<int>(digestSize), encoded, static_cast<int>(sizeof encoded));
  return "sha256:" + std::string(encoded, static_cast<size_t>(encodedSize));
}

ZUtils::RefString machineId() {
  ZUtils::RefString identity;
  {
    ZUtils::RefString uuid;
    // A failed query only means the stored identity decides; its record (which may
    // hold the UUID) is dropped unread.
    ZUtils::ErrorCode error = getWMISystemUUID(uuid);
    if (error.ok() && uuid.length() > 0 && isMachineUuid(uuid.c_str()))
      identity = ZUtils::RefString(
          digestIdentity(std::string_view(uuid.c_str(), static_cast<size_t>(uuid.length()))).c_str());
  }
  if (identity.length() == 0) identity = storedIdentity();
  return identity;
}
