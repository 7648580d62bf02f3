// The desktop modes as a module the executable loads only for them, so that `tavorin --mcp` never loads
// Qt or anything else the desktop needs. The one exported function carries its interface version in its
// name: an executable and a module of different versions refuse each other instead of misbehaving.

#include "app/DesktopMain.h"

extern "C" __attribute__((visibility("default"))) int tavorin_desktop_main_v1(int mode, const char* target, int argc,
                                                                             char** argv) {
    return tavorin::app::runDesktopMode(static_cast<tavorin::app::DesktopMode>(mode), target, argc, argv);
}
