// What the document writer and reader share about the settings sections: the table's
// members of one section, and the object that holds a member's property.
#pragma once

#include <QObject>

#include <cstring>
#include <vector>

#include "settings/property_table.h"

namespace settings {

// The members of one section ("camera/dof", "options", ...) in table order.
inline std::vector<const DocumentMember*> sectionMembers(const char* section) {
  std::vector<const DocumentMember*> members;
  for (const DocumentMember& m : documentTable())
    if (std::strcmp(m.section, section) == 0) members.push_back(&m);
  return members;
}

// The AppProps or SceneProps object that holds the member's property.
template <class Object>
Object& ownerOf(const PropertyInfo& property, Object& scene, Object& app) {
  return std::strcmp(property.className, "AppProps") == 0 ? app : scene;
}

// The five settings sections in the order they are written.
inline constexpr const char* kSettingsSections[] = {"image_options", "options", "dirt", "additional_options",
                                                    "denoiser"};

}  // namespace settings
