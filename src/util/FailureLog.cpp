#include "util/FailureLog.h"

#include <unistd.h>

#include <cerrno>

namespace tavorin {

void logFailure(std::string_view where, std::string_view what) noexcept {
    try {
        std::string line = "tavorin: ";
        line += where;
        line += ": ";
        // One line: a message's own line breaks become spaces.
        for (char c : what) line += (c == '\n' || c == '\r') ? ' ' : c;
        line += '\n';
        const char* p = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            const ssize_t n = ::write(STDERR_FILENO, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    } catch (...) {
        // Out of memory while saying so: nothing more can be said.
    }
}

std::string describeException(std::exception_ptr error) noexcept {
    if (!error) return "no error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        try {
            return e.what();
        } catch (...) {
        }
    } catch (...) {
    }
    return "unknown error";
}

}  // namespace tavorin
