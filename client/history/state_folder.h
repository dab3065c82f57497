#pragma once

#include <string>

namespace vemo {

// The program's folder for what must outlive a crash: $XDG_STATE_HOME/vemo-creator, or
// ~/.local/state/vemo-creator where XDG_STATE_HOME is unset, empty or not absolute. "" when no
// home folder is known either.
std::string StateFolder();

// Makes `folder` and every missing folder above it, each for the user alone; true when it is
// there.
bool MakeFolders(const std::string& folder);

}  // namespace vemo
