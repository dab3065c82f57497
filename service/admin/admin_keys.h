#pragma once

#include "service/admin/admin_command.h"

namespace vemo {

// "key add NAME [--role create|admin]": a new API key under NAME, printed once on standard output
// and never again, as only its SHA-256 is stored; without --role it gets the create role. "key
// list": each key's name, creation time and role. "key revoke NAME": the key is refused by every
// node once they read the keys again, within a second.
int RunKeyCommand(const AdminContext& context);

}  // namespace vemo
