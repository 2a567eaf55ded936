// The Directory field's folder picker shows the host's file system, while the field
// holds a path of the simulated Windows: the picker opens at the field's folder (the
// nearest one that exists) as the host knows it, and a host folder chosen there is
// taken back as its Windows path, or refused when it lies on no simulated drive.
#pragma once

#include <string>

namespace wxfe {

// The host folder to open the picker at; empty when the value names no place under the
// simulated Windows.
std::string pickerStartFolder(const std::string& windowsValue);
// The Windows path of a chosen host folder ("C:\..."); empty outside the drives.
std::string windowsFolderOfChoice(const std::string& hostFolder);

}  // namespace wxfe
