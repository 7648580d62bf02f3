#pragma once

// Waiting in a Qt test without depending on how fast a loaded machine is.

#include <functional>

namespace tavorin::testing {

// Processes Qt events until `condition` holds or 10 s pass (the bound only limits a failure).
bool eventually(const std::function<bool()>& condition);

}  // namespace tavorin::testing
