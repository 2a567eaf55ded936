#pragma once

// The library loaded through the plug-in manager, with its types and their printed
// parameter rows, for the tests of the types' tables.

#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "descriptor_printer.h"
#include "test_host.h"
#include "zeth/zeth_plugin.h"

struct Loaded : TestHost {
  std::vector<PluginDesc*> descs = descriptorsInRegistrationOrder(lib);

  ZUtils::ZethPluginDesc* type(const std::string& name) {
    return static_cast<ZUtils::ZethPluginDesc*>(manager->findPluginDesc(name.c_str()));
  }
  // Each named type is registered with its id.
  void expectIds(std::initializer_list<std::pair<const char*, PluginID>> ids) {
    for (const auto& [name, id] : ids) {
      ZUtils::ZethPluginDesc* desc = type(name);
      if (!desc) {
        ADD_FAILURE() << name << " is not registered";
        continue;
      }
      EXPECT_EQ(desc->getPluginID(), id) << name;
    }
  }
  // Each type's printed row of the parameter (see row()).
  struct PrintedRow {
    const char* type;
    const char* param;
    const char* printed;
  };
  void expectRows(std::initializer_list<PrintedRow> rows) {
    for (const PrintedRow& r : rows) EXPECT_EQ(row(r.type, r.param), r.printed) << r.type << "." << r.param;
  }
  // Each parameter at its place in its type's list.
  struct Place {
    const char* type;
    const char* param;
    int index;
  };
  void expectPlaces(std::initializer_list<Place> places) {
    for (const Place& p : places) {
      ZUtils::ZethPluginDesc* desc = type(p.type);
      if (!desc || !desc->paramListDesc) {
        ADD_FAILURE() << p.type << " is not registered";
        continue;
      }
      EXPECT_EQ(desc->paramListDesc->findParamIndex(p.param), p.index) << p.type << "." << p.param;
    }
  }
  // Each type's line as the printer gives it ("type NAME ID INTERFACES COUNT").
  struct TypeLine {
    const char* type;
    const char* line;
  };
  void expectTypeLines(std::initializer_list<TypeLine> lines) {
    for (const TypeLine& l : lines) {
      if (PluginDesc* desc = type(l.type))
        EXPECT_EQ(typeLine(desc), l.line);
      else
        ADD_FAILURE() << l.type << " is not registered";
    }
  }
  // The printed rows of a type's parameters without their indices ("name kind count
  // default ..."), aliases left out; empty for an unknown type.
  std::vector<std::string> rows(const std::string& typeName) {
    std::vector<std::string> out;
    ZUtils::ZethPluginDesc* desc = type(typeName);
    if (!desc || !desc->paramListDesc) return out;
    std::istringstream lines(parameterLines(*desc->paramListDesc));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string index;
      words >> index;
      if (index != "alias") out.push_back(line.substr(line.find(index) + index.size() + 1));
    }
    return out;
  }
  // The printed row of one parameter, or "".
  std::string row(const std::string& typeName, const std::string& param) {
    for (const std::string& r : rows(typeName))
      if (r.compare(0, param.size() + 1, param + " ") == 0) return r;
    return "";
  }
};
