/*
 * Keeps a running total of needed bytes per tracked destination and compares it with the free
 * space on demand. Destinations and file sets are registered first, then files, which are indexed
 * by the variables named in their conditions. onVariableChanged uses that index to re-evaluate
 * just the affected files and adjust the totals. evaluateDiskSpace reads the totals, merges
 * destinations that share a path prefix and asks for the free bytes of each group that needs
 * space.
 */
#include "system/files/disk_space.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "system/files/file_utils.h"
#include "system/zutils/paths.h"

using ZUtils::ErrorCode;
using ZUtils::RefString;

namespace {

const char* const kWhere = "DiskSpaceEvaluator::evaluateDiskSpace";

void copyCut(char* out, size_t size, const char* text) {
  ZUtils::RefString::copyBounded(out, text ? text : "", static_cast<int>(size));
}

// At most size - 1 characters, as copyCut keeps them.
RefString cut(const char* text, size_t size) {
  RefString out;
  size_t length = text ? std::strlen(text) : 0;
  RefString::assignN(out, text ? text : "", static_cast<int>(std::min(length, size - 1)));
  return out;
}

}  // namespace

void DiskSpaceEvaluator::trackDestination(const char* name) {
  if (name && !destinations_.contains(name)) destinations_.findOrInsert(name);
}

// A file set is known by its position in the order of adding, starting at 0; addFile takes that
// position as fileSetIndex.
ErrorCode DiskSpaceEvaluator::addFileSet(const char* condition) {
  char cut[511];
  copyCut(cut, sizeof cut, condition);
  fileSetConditions_.append(RefString::fromCString(cut));
  return {};
}

// Files the index under each bracketed name: "[A][B]" enters the file under A and under B. An
// unclosed bracket ends the scan. A name that occurs twice lists the file twice, which does not
// count it twice, because onVariableChanged skips a file whose state is unchanged.
void DiskSpaceEvaluator::indexConditions(const char* condition, int32_t file) {
  if (!condition) return;
  for (const char* open = std::strchr(condition, '['); open; open = std::strchr(open + 1, '[')) {
    const char* close = std::strchr(open + 1, ']');
    if (!close) break;
    std::string name(open + 1, static_cast<size_t>(close - open - 1));
    conditionVariables_.findOrInsert(name.c_str()).files.append(file);
    open = close;
  }
}

// The first bracketed name in the destination decides which total the file belongs to, so
// "[STDROOT]/bin/a.exe" goes to STDROOT. That name must be tracked already, and the file set must
// be added already for its condition to be indexed too. Adding a file leaves the total as it is;
// bytes are counted in onVariableChanged.
int DiskSpaceEvaluator::addFile(const DiskSpaceFileEntry& entry, int32_t fileSetIndex) {
  const char* dest = entry.destination;
  if (!dest || !*dest) return -1;
  const char* open = std::strchr(dest, '[');
  const char* close = open ? std::strchr(open + 1, ']') : nullptr;
  if (!close) return -1;
  char variable[199];
  size_t len = std::min<size_t>(static_cast<size_t>(close - open - 1), sizeof variable - 1);
  std::memcpy(variable, open + 1, len);
  variable[len] = 0;
  if (!destinations_.contains(variable)) return -1;
  FileSpaceRecord record;
  record.fileSetIndex = fileSetIndex;
  record.size = entry.size;
  record.condition = cut(entry.condition, 511);
  record.destinationVariable = cut(variable, 199);
  record.destination = cut(dest, 1559);
  int32_t index = files_.count();
  files_.append(std::move(record));
  // Reads the condition from the table, as the local record has been moved from.
  indexConditions(files_[index].condition.c_str(), index);
  if (fileSetIndex >= 0 && fileSetIndex < fileSetConditions_.count())
    indexConditions(fileSetConditions_[fileSetIndex].c_str(), index);
  return 0;
}

bool DiskSpaceEvaluator::isTracked(const char* name) const {
  return name && (destinations_.contains(name) || conditionVariables_.contains(name));
}

// Conditions are evaluated through variables_, not from the value passed in, so the variable
// manager must hold the new value before this call.
ErrorCode DiskSpaceEvaluator::onVariableChanged(const char* name, const char* value) {
  if (!name) return {};
  if (Destination* d = destinations_.get(name)) {
    RefString normal;
    ZUtils::normalizePath(normal, value);
    if (!(normal == d->directory)) d->directory = normal;
    return {};
  }
  ConditionVariable* c = conditionVariables_.get(name);
  if (!c) return {};
  if (c->lastValue == (value ? value : "")) return {};
  c->lastValue = RefString::fromCString(value ? value : "");
  ZE::Table<int32_t> affected = c->files;  // evaluation may not touch the map, but stay safe
  for (int32_t file : affected) {
    FileSpaceRecord& f = files_[file];
    const char* setCondition = f.fileSetIndex >= 0 && f.fileSetIndex < fileSetConditions_.count()
                                   ? fileSetConditions_[f.fileSetIndex].c_str()
                                   : nullptr;
    int32_t counted =
        variables_.evaluateCondition(f.condition.c_str()) && variables_.evaluateCondition(setCondition) ? 1
                                                                                                        : 0;
    // Only a change of state touches the total: a file of 100 bytes adds 100 when it goes from 0
    // to 1 and takes the same 100 off on the way back.
    if (counted == f.counted) continue;
    Destination& d = destinations_.findOrInsert(f.destinationVariable.text());
    d.required += counted ? f.size : -f.size;
    f.counted = counted;
  }
  return {};
}

// find gives slotCount() for an unknown name, which reads as 0 bytes here.
int64_t DiskSpaceEvaluator::requiredBytes(const char* destination) const {
  int32_t slot = destinations_.find(destination);
  return slot == destinations_.slotCount() ? 0 : destinations_.value(slot).required;
}

ErrorCode DiskSpaceEvaluator::evaluateDiskSpace(const ZE::Table<RefString>& names,
                                                ZE::Table<DiskSpaceResult>& out) {
  out.clear();
  struct Work {
    RefString directory;
    int64_t required = 0;
    bool grouped = false;
  };
  ZE::Table<Work> work(-1);
  for (const RefString& name : names) {
    Destination* d = destinations_.get(name.text());
    if (!d)
      return ErrorCode::failure(
          kWhere, -1, "The destination variable \"%s\" is not from the tracked variables", name.text());
    Work w;
    w.directory = d->directory;
    // No directory reported yet, so the variable's current expansion is used. It stays in this
    // call's work entry and is not stored in the destination.
    if (w.directory.empty()) {
      std::string reference = "[" + std::string(name.text()) + "]";
      RefString expanded = variables_.expandToString(reference.c_str());
      ZUtils::normalizePath(w.directory, expanded.c_str());
    }
    if (w.directory.empty())
      return ErrorCode::failure(
          kWhere, -1, "Could not get free disk space from an empty directory with variable name \"%s\"",
          name.text());
    if (nearestExistingPath(w.directory.c_str()).empty())
      return ErrorCode::failure(
          kWhere, -1, "Could not get free disk space from invalid directory name \"%s\"", w.directory.text());
    w.required = d->required;
    work.append(w);
  }
  ZE::Table<DiskSpaceResult> groups(-1);
  // Each ungrouped entry opens a group and absorbs later ones with a common prefix. C:\Apps\One
  // with 1000 bytes and C:\Apps\Two with 234 become C:\Apps with 1234; the group's directory
  // shrinks to the prefix at each merge, and the next comparison uses the shortened one.
  for (int32_t i = 0; i < work.count(); ++i) {
    if (work[i].grouped) continue;
    DiskSpaceResult group;
    group.directory = work[i].directory;
    group.required = work[i].required;
    work[i].grouped = true;
    for (int32_t k = i + 1; k < work.count(); ++k) {
      if (work[k].grouped) continue;
      RefString common = commonPathPrefix(group.directory.c_str(), work[k].directory.c_str());
      if (!common.c_str()) continue;
      group.required += work[k].required;
      group.directory = common;
      work[k].grouped = true;
    }
    groups.append(group);
  }
  for (DiskSpaceResult& group : groups) {
    // Dropped only after grouping, so a destination that needs nothing can still widen its group's
    // directory, and no free space is queried for a group without need.
    if (group.required <= 0) continue;
    uint64_t free = 0;
    if (InstallerFileUtils::getDiskFreeSpace(group.directory.c_str(), free)) {
      // Groups before this one may already be in the output; a failed call returns none of them.
      out.clear();
      return ErrorCode::failure(kWhere, -1, "Could not get the free disk space of \"%s\" directory",
                                group.directory.text());
    }
    group.free = static_cast<int64_t>(free);
    out.append(group);
  }
  return {};
}
