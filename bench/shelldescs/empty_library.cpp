// A library with nothing to initialise: what dlopen costs by itself.
extern "C" int shelldescsBenchEmptyLibrary() {
  return 0;
}
