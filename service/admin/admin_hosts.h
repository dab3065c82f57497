#pragma once

#include "service/admin/admin_command.h"

namespace vemo {

// The admin subcommands on whole hosts: a host taken down takes every link to it down, in any
// spelling of its URL, and refuses new links to it.

// Every link to the host answers 410 and no URL to it can be shortened until the host is enabled
// again; every node has stopped following them when the command returns. The host may be typed
// in any case, in Unicode or punycode, with a root dot.
int RunDisableHost(const AdminContext& context);
// The host's links answer as their own states say again.
int RunEnableHost(const AdminContext& context);
// Every disabled host on a line of its own: its name and since when.
int RunListHosts(const AdminContext& context);

}  // namespace vemo
