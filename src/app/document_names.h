// The names the application derives from a scene's path: its settings document beside
// it, and which files are scenes or documents by their suffix.
#pragma once

#include <QString>

// The scene path with its file name's suffix (the text after the last '.' of the name,
// not of the folders) replaced by `suffix`; a name without a '.' gets "." and the suffix
// appended. "/a.b/scene.zescene" gives "/a.b/scene.prosket", "/my.scenes/house" gives
// "/my.scenes/house.prosket". Opening a scene and saving its document both use it.
QString companionDocumentName(const QString& scenePath, const QString& suffix = QStringLiteral("prosket"));

// By suffix, ignoring case: ".zescene"; ".prosket" or the older ".zedx".
bool hasSceneSuffix(const QString& name);
bool hasDocumentSuffix(const QString& name);
