#pragma once

#include <string>

#include "util/Bytes.h"

namespace tavorin::recall {

// Standard alphabet with "=" padding, no line breaks.
std::string base64Encode(ByteView data);

}  // namespace tavorin::recall
