#pragma once

#include "service/admin/admin_command.h"

namespace vemo {

// The admin subcommands on single links and the list of them.

// Every link on a line of its own: code, state, creation time, clicks and URL.
int RunListLinks(const AdminContext& context);
// One link, a line for each of its fields.
int RunShowLink(const AdminContext& context);
// A disabled link answers 410 and its URL cannot be shortened again until it is enabled; every
// node has stopped following it when the command returns.
int RunDisableLink(const AdminContext& context);
int RunEnableLink(const AdminContext& context);
// A deleted link answers 404; its code is never given out again, its URL may get a new one.
int RunDeleteLink(const AdminContext& context);

}  // namespace vemo
