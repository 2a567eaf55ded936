// An EditListener for tests: every report, in order, as a line of text, and the last
// lists and light entries it was handed.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "settings/edit_listener.h"

namespace settings::testing {

// A null list reads "selection" and an empty one "[]", so the two stay distinct in a report; ids 3
// and 7 read "[3,7]".
inline std::string idText(const zedx::IdList* ids) {
  if (!ids) return "selection";
  std::string text;
  for (int32_t id : *ids) text += (text.empty() ? "" : ",") + std::to_string(id);
  return "[" + text + "]";
}

class RecordingListener : public EditListener {
 public:
  // Both lists are passed by address, so neither can read "selection": dropping 4 and taking 7 and
  // 9 gives "selection -[4] +[7,9]".
  void selectionApplied(const zedx::IdList& deselected, const zedx::IdList& selected) override {
    reports.push_back("selection -" + idText(&deselected) + " +" + idText(&selected));
  }
  void transformsApplied(const zedx::IdList* ids) override { reports.push_back("transforms " + idText(ids)); }
  void pivotsApplied(const zedx::IdList* ids) override { reports.push_back("pivots " + idText(ids)); }
  void visibilityApplied(const zedx::IdList* ids, bool visible) override {
    reports.push_back(std::string(visible ? "show " : "hide ") + idText(ids));
  }
  void materialsApplied(const zedx::IdList& ids, const zedx::IdList& materials) override {
    reports.push_back("materials " + idText(&ids) + " " + idText(&materials));
  }
  // The line carries only index and uid; the whole entry goes into the map under its index, where
  // a later report for the same light replaces it while both lines stay in reports.
  void lightApplied(int32_t lightIndex, const zedx::LightEntry& entry) override {
    reports.push_back("light " + std::to_string(lightIndex) + " uid " + std::to_string(entry.uid));
    lights[lightIndex] = entry;
  }

  std::vector<std::string> reports;
  std::map<int32_t, zedx::LightEntry> lights;
};

}  // namespace settings::testing
