/*
 * Serves the generated property and document-member rows as spans and follows the index links
 * between the two tables. Name lookups scan the rows in order, and the pointers returned point at
 * the rows themselves.
 */
#include "settings/property_table.h"

#include <algorithm>

namespace settings {

std::span<const PropertyInfo> propertyTable() {
  return detail::propertyRows();
}

std::span<const PropertyInfo> propertyTable(std::string_view className) {
  const auto rows = detail::propertyRows();
  const auto same = [&](const PropertyInfo& p) { return className == p.className; };
  const auto first = std::find_if(rows.begin(), rows.end(), same);
  // The span ends at the first row of another class, so it holds the whole class only while that
  // class's rows are contiguous.
  const auto last = std::find_if_not(first, rows.end(), same);
  return {first, last};
}

std::span<const DocumentMember> documentTable() {
  return detail::documentRows();
}

const PropertyInfo* findProperty(std::string_view name) {
  for (const PropertyInfo& p : detail::propertyRows()) {
    if (name == p.name) return &p;
  }
  return nullptr;
}

const DocumentMember* documentMemberOf(const PropertyInfo& property) {
  return property.document < 0 ? nullptr : &detail::documentRows()[property.document];
}

const PropertyInfo* propertyOf(const DocumentMember& member) {
  return member.property < 0 ? nullptr : &detail::propertyRows()[member.property];
}

std::string memberPath(const DocumentMember& member) {
  std::string path = member.section;
  if (!path.empty()) path += '/';
  return path + member.key;
}

}  // namespace settings
