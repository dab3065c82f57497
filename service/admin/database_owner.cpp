#include "service/admin/database_owner.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "service/admin/admin_command.h"

namespace vemo {

namespace {

[[noreturn]] void Fail(const std::string& what) {
    throw AdminError(what + ": " + std::strerror(errno));
}

// Leaves the process with CAP_DAC_READ_SEARCH alone, permitted and in effect. The kernel's own
// interface, as libcap would wrap this one call and is no build dependency yet.
void KeepOnlyReadSearch() {
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    data[CAP_TO_INDEX(CAP_DAC_READ_SEARCH)].permitted = CAP_TO_MASK(CAP_DAC_READ_SEARCH);
    data[CAP_TO_INDEX(CAP_DAC_READ_SEARCH)].effective = CAP_TO_MASK(CAP_DAC_READ_SEARCH);
    if (syscall(SYS_capset, &header, data) != 0) Fail("cannot keep the capability to read");
}

}  // namespace

void BecomeDatabaseOwner(const std::string& database) {
    if (geteuid() != 0) return;
    struct stat owner {};
    if (stat(database.c_str(), &owner) != 0) {
        if (errno != ENOENT) return;  // the open that follows says what is wrong
        const std::filesystem::path folder = std::filesystem::path(database).parent_path();
        if (stat(folder.empty() ? "." : folder.c_str(), &owner) != 0) return;
    }
    if (owner.st_uid == 0) return;
    const uid_t uid = owner.st_uid;
    const gid_t gid = owner.st_gid;
    // The owner's groups where it has an account; a dynamic user of systemd has none.
    const passwd* account = getpwuid(uid);
    if (account != nullptr ? initgroups(account->pw_name, gid) != 0 : setgroups(0, nullptr) != 0) {
        Fail("cannot take the groups of the database's owner");
    }
    if (prctl(PR_SET_KEEPCAPS, 1L, 0L, 0L, 0L) != 0) Fail("cannot keep capabilities");
    if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) {
        Fail("cannot become the database's owner (uid " + std::to_string(uid) + ")");
    }
    prctl(PR_SET_KEEPCAPS, 0L, 0L, 0L, 0L);
    KeepOnlyReadSearch();
}

}  // namespace vemo
