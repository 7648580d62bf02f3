#pragma once

// xcb/xkb.h names a struct member "explicit", a C++ keyword; it is renamed while the header is read.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
