// Runs part of a test as an ordinary user: root passes every permission check, and the tests run
// as root in CI, so a child process drops to nobody/nogroup before it acts.
#pragma once

#include <cstdlib>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ordinary_user {

// The user a permission test acts as: nobody when running as root, else the caller itself.
inline uid_t Uid() {
    if (::geteuid() != 0)
        return ::geteuid();
    const passwd* user = ::getpwnam("nobody");
    return user ? user->pw_uid : 65534;
}

inline gid_t Gid() {
    if (::geteuid() != 0)
        return ::getegid();
    const group* nogroup = ::getgrnam("nogroup");
    return nogroup ? nogroup->gr_gid : 65534;
}

// Gives up root in the calling process for good; call only in a child.
inline bool Become() {
    if (::geteuid() != 0)
        return true;
    const gid_t gid = Gid();
    return ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 &&
           ::setresuid(Uid(), Uid(), Uid()) == 0;
}

// Runs `work` in a child as the ordinary user; gives back its result (0..255), or -1 when
// privileges could not be dropped or the child did not end normally.
inline int Run(const std::function<int()>& work) {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(Become() ? work() & 0xFF : 254);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) == 254)
        return -1;
    return WEXITSTATUS(status);
}

} // namespace ordinary_user
