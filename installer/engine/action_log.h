// ActionLog: the action log of an installation, written through the installer's
// log sink: two path lines, the variable block ("NUMVARS", TAB, n, then n lines
// "VAR", TAB, name, TAB, value) and one record line per change ("DIR", "FILE",
// "REGKEY", "REGVAL", ...), fields separated by one TAB, lines ended by CR LF.
//
// The format has no escaping, so a field never holds a line break (it would start
// a line of its own) and a variable's name or value never holds a TAB either: such
// a variable is left out of the block with a warning, and a record whose field would
// hold a line break is refused before its change is made.
#pragma once

#include <initializer_list>

class Installer;
class PConsole;

class ActionLog {
 public:
  static constexpr const char* kCountWord = "NUMVARS";
  static constexpr const char* kVariableWord = "VAR";
  // "SCOPE", TAB, "USER": the installation was per user (no such record: machine-wide).
  static constexpr const char* kScopeWord = "SCOPE";
  static constexpr const char* kUserScope = "USER";

  // No CR or LF in any of the texts (null counts as empty).
  static bool recordFieldsSafe(std::initializer_list<const char*> fields);
  // Writes one record line: the kind word and the fields joined by TABs. False, and
  // nothing written, when a field holds CR or LF or the sink has failed; false too
  // when this write failed (the caller undoes or refuses the change it records).
  static bool writeRecord(PConsole& sink, std::initializer_list<const char*> fields);

  // The variable block of the installer's current variables that are not excluded
  // from the log, from a snapshot of the table, in table order. Returns 0.
  static int writeVariables(Installer& installer, PConsole& sink);
  // Replaces the variable block of the installation's final log file with the
  // current variables, through "templog.log" beside it. Throws InstallerError.
  static void updateVariables(Installer& installer);
};
