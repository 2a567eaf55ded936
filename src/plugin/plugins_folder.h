#pragma once

// The plug-in folder beside the running program: "<program folder>/plugins/*.*".

#include "plugin/plugin_manager_impl.h"

// The running program's folder without a trailing separator ("." when unknown),
// cut to the buffer; answers buffer.
char* programFolder(char* buffer, int capacity);

// The pattern of the plug-in folder beside the running program, cut to the buffer.
char* pluginPatternBesideProgram(char* buffer, int capacity);

// Loads the libraries of that folder into manager; the last library's descriptor or null.
PluginLibDesc* loadPluginsBesideProgram(PluginManager* manager, ZUtils::ProgressCallback* progress);
