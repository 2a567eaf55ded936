// Compiled only to build the tests' precompiled header; GoogleTest's main links it.
