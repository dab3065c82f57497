#pragma once

#include "service/admin/admin_command.h"

namespace vemo {

// "key add NAME": a new API key under NAME, printed once on standard output and never again, as
// only its SHA-256 is stored. "key list": each key's name and creation time. "key revoke NAME":
// the key is refused from the next request on, by every node.
int RunKeyCommand(const AdminContext& context);

}  // namespace vemo
