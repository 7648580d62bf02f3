#pragma once

// A program a test starts (a terminal, a window) in a process group of its own, so that whatever it starts
// in turn ends with it: the whole group is killed when the object goes, and the program dies with the test
// process even when the test is killed.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace tavorin::testing {

class GroupChild {
  public:
    // Runs argv[0] found on PATH with the test's environment; a program that cannot start exits 127.
    explicit GroupChild(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            ::setpgid(0, 0);
            ::execvpe(args[0], args.data(), environ);
            ::_exit(127);
        }
    }
    ~GroupChild() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    GroupChild(const GroupChild&) = delete;
    GroupChild& operator=(const GroupChild&) = delete;

    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

}  // namespace tavorin::testing
