#pragma once

#include "admin_command.h"

// "key add NAME": a new API key under NAME, printed once on standard output and never again, as
// only its SHA-256 is stored. "key list": each key's name and creation time. "key revoke NAME":
// the key is refused from the next request on, by every node.
int RunKeyCommand(const AdminContext& context);
