#pragma once
// coretool load FILE [--tree] [--totals] [--plugins DIR]: loads a .zescene or proxy file
// through the scene importer into a scene on the software devices and prints what the
// load logs; --tree adds one line per object-tree node, --totals the unique vertices and
// faces ("totals vertices V faces F").

// Whether the load command names a file (not a built-in scene).
bool isImportLoad(int argc, char** argv);
int runImportLoad(int argc, char** argv);
