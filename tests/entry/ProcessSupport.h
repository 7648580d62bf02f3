#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavorin::entry::testing {

struct ProcessResult {
    std::string output;
    int exitStatus = -1;  // -1 when it did not exit normally
    int signal = 0;       // the signal that ended it, if any
};

// Runs `argv` with `environment` added, feeds `input` on standard input (then closes it) and collects
// standard output. With `closeOutput`, standard output is a pipe whose reader is already gone. Kills the
// child after `timeout`.
inline ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input,
                                const std::vector<std::string>& environment, bool closeOutput = false,
                                std::chrono::seconds timeout = std::chrono::seconds(30)) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        for (const auto& assignment : environment) ::putenv(const_cast<char*>(assignment.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::signal(SIGPIPE, SIG_DFL);  // as a shell would start it
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (closeOutput) ::close(out[0]);
    ::signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool inputOpen = true;
    bool outputOpen = !closeOutput;
    if (input.empty()) {
        ::close(in[1]);
        inputOpen = false;
    }
    while ((inputOpen || outputOpen) && std::chrono::steady_clock::now() < deadline) {
        pollfd fds[2];
        int n = 0;
        if (inputOpen) fds[n++] = {in[1], POLLOUT, 0};
        if (outputOpen) fds[n++] = {out[0], POLLIN, 0};
        if (::poll(fds, static_cast<nfds_t>(n), 100) <= 0) continue;
        for (int i = 0; i < n; ++i) {
            if (fds[i].fd == in[1] && fds[i].revents) {
                const ssize_t k = ::write(in[1], input.data() + written, input.size() - written);
                if (k > 0) written += static_cast<std::size_t>(k);
                if (k <= 0 || written == input.size()) {
                    ::close(in[1]);
                    inputOpen = false;
                }
            } else if (fds[i].fd == out[0] && fds[i].revents) {
                char buffer[65536];
                const ssize_t k = ::read(out[0], buffer, sizeof buffer);
                if (k > 0) {
                    result.output.append(buffer, static_cast<std::size_t>(k));
                } else {
                    ::close(out[0]);
                    outputOpen = false;
                }
            }
        }
    }
    if (inputOpen) ::close(in[1]);
    if (outputOpen) ::close(out[0]);
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            break;
        }
        ::usleep(10'000);
    }
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace tavorin::entry::testing
