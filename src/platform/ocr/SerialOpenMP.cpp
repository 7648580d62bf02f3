#include "platform/ocr/SerialOpenMP.h"

#include <dlfcn.h>

namespace {

// The section loop of the innermost region running here; `active` false outside any region of ours.
struct Sections {
    unsigned next = 0;
    unsigned count = 0;
    bool active = false;
};
thread_local Sections openSections;
thread_local std::uint64_t regionsRun = 0;

template <typename Function>
Function nextDefinition(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// The libgomp ABI (GOMP_4.0 and GOMP_1.0, unchanged since GCC 4.9) as GCC's outlined regions call it.
// Exported also from code built with hidden visibility (the desktop module).
#define TAVORIN_EXPORTED __attribute__((visibility("default")))
extern "C" {

TAVORIN_EXPORTED void GOMP_parallel(void (*fn)(void*), void* data, unsigned /*numThreads*/, unsigned /*flags*/) {
    ++regionsRun;
    // A region inside a section loop of ours opens no section loop of its own.
    const Sections outer = openSections;
    openSections.active = false;
    fn(data);
    openSections = outer;
}

TAVORIN_EXPORTED void GOMP_parallel_sections(void (*fn)(void*), void* data, unsigned /*numThreads*/, unsigned count,
                            unsigned /*flags*/) {
    ++regionsRun;
    const Sections outer = openSections;
    openSections = {1, count, true};
    fn(data);
    openSections = outer;
}

// The next section to run, numbered from 1; 0 when none is left.
TAVORIN_EXPORTED unsigned GOMP_sections_next() {
    if (openSections.active) return openSections.next <= openSections.count ? openSections.next++ : 0;
    static const auto libgomp = nextDefinition<unsigned (*)()>("GOMP_sections_next");
    return libgomp ? libgomp() : 0;
}

TAVORIN_EXPORTED void GOMP_sections_end_nowait() {
    if (openSections.active) return;
    static const auto libgomp = nextDefinition<void (*)()>("GOMP_sections_end_nowait");
    if (libgomp) libgomp();
}

}  // extern "C"

namespace tavorin::platform {

bool serialOpenMPInForce() {
    return dlsym(RTLD_DEFAULT, "GOMP_parallel") == reinterpret_cast<void*>(&GOMP_parallel) &&
           dlsym(RTLD_DEFAULT, "GOMP_parallel_sections") == reinterpret_cast<void*>(&GOMP_parallel_sections);
}

std::uint64_t serialOpenMPRegionsOnThisThread() { return regionsRun; }

}  // namespace tavorin::platform
