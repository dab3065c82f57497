#pragma once

#include "service/admin/admin_command.h"

namespace vemo {

// Every link to standard output in the format link_transfer.h describes (JSON lines unless
// --format csv), ordered by creation time and code, so that the same links give the same bytes.
int RunExportLinks(const AdminContext& context);
// The links of a file ("-": standard input) stored as they are, with time, clicks and state. The
// whole file is checked before anything is stored: a fault of the format, or any URL that a create
// on the service would refuse (checked against the service's host, --host NAME or as
// ConfiguredServiceHost finds it, and the machine's addresses), refuses the whole file, every such
// line named on standard error. A link stored already is left as it is, so that importing a file
// twice changes nothing; one whose code leads elsewhere, or whose URL is a live link under another
// code, is named on standard error and skipped (exit status 1).
int RunImportLinks(const AdminContext& context);

}  // namespace vemo
