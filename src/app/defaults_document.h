// Where the settings for a new scene come from: "defaults.prosket" beside the program
// when it is there and loads; otherwise the per-user one in the application-data
// folder, first copied there from the built-in resource when missing.
#pragma once

#include <QString>

#include <functional>

// Loads the defaults through `load` (the application's settings-only document load);
// logs "Default config loaded successfully." for the one that loaded. The answer is
// whether one did.
bool loadDefaultsDocument(const QString& programFolder, const std::function<bool(const QString&)>& load);

// The per-user defaults document's path (not created).
QString userDefaultsDocumentPath();
