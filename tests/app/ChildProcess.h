#pragma once

// Starts the real executable as a person's desktop would, with an environment of the test's choosing,
// its output in files, and bounded waits for it.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tavorin::app::testing {

// Variables to set (a value of nullopt removes the variable); the rest is inherited.
using ProcessEnvironment = std::map<std::string, std::optional<std::string>>;

// Gives this process the variables of `environment`, as ChildProcess gives them to its child (a test that
// opens the application's vault itself needs the same home).
inline void setEnvironment(const ProcessEnvironment& environment) {
    for (const auto& [name, value] : environment) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string>& argv, const ProcessEnvironment& environment,
                 const std::filesystem::path& outputDir, const std::string& name) {
        stdoutPath_ = outputDir / (name + ".out");
        stderrPath_ = outputDir / (name + ".err");
        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            const auto eq = entry.find('=');
            if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        for (const auto& [key, value] : environment) {
            if (value)
                env[key] = *value;
            else
                env.erase(key);
        }
        std::vector<std::string> envStrings;
        for (const auto& [key, value] : env) envStrings.push_back(key + "=" + value);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int in = ::open("/dev/null", O_RDONLY);
            const int out = ::open(stdoutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            std::vector<char*> args, envp;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            for (const auto& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
            envp.push_back(nullptr);
            ::signal(SIGPIPE, SIG_DFL);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
    }
    ~ChildProcess() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            int s = 0;
            ::waitpid(pid_, &s, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int number) { ::kill(pid_, number); }

    // The exit status once the process has ended within `limit`; -1 when a signal ended it; nothing when it
    // still runs (then it is left running).
    std::optional<int> waitForExit(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!status_) {
            int s = 0;
            const pid_t done = ::waitpid(pid_, &s, WNOHANG);
            if (done == pid_) {
                status_ = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return status_;
    }
    bool isRunning() { return !waitForExit(std::chrono::milliseconds(0)); }

    std::string standardOutput() const { return read(stdoutPath_); }
    std::string standardError() const { return read(stderrPath_); }

  private:
    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path stdoutPath_, stderrPath_;
};

// Waits until `done` holds, checking every 20 ms, for at most `limit` (a guard against a hang).
template <typename Condition>
bool waitUntil(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace tavorin::app::testing
