// A shared library that a plug-in folder may hold but that offers no getLibDesc.
extern "C" int notAPluginLibrary() {
  return 7;
}
