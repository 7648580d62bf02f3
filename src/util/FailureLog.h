#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace tavorin {

// One line on standard error for a failure that changes what the user gets (a frame not stored, a
// reply not sent, search left off). Under systemd standard error is the journal. The line is written
// with a single write, so lines from several threads never interleave. Callers pass a description of
// the failure, never text read from the screen or from the vault. Any thread; never throws.
void logFailure(std::string_view where, std::string_view what) noexcept;

// What an exception says: its what() for a std::exception, "unknown error" for anything else. Never
// throws (an empty pointer is "no error").
std::string describeException(std::exception_ptr error) noexcept;

}  // namespace tavorin
