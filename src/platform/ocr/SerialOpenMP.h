#pragma once

#include <cstdint>

namespace tavorin::platform {

// Tesseract's parallel regions, run on the thread that opens them.
//
// Tesseract opens OpenMP regions in the inner loops of its line reader (some 15,000 for a block of 240
// characters), and libgomp ends each region, even in a team of one thread, with a futex wake: a system
// call per region. Recognition here runs one block at a time on one thread, so those regions run as
// plain calls instead: this file defines the libgomp entry points libtesseract imports (GOMP_parallel,
// GOMP_parallel_sections and the section loop). An executable's definition of a symbol that a shared
// library on its link line imports is exported, and the executable comes first in the dynamic linker's
// search, so libtesseract binds to these rather than to libgomp's; the desktop module, which libtesseract
// is loaded with, exports them for the same reason. A region then runs as libgomp runs a
// team of one (sections in order, omp_get_num_threads() 1, omp_get_thread_num() 0), so the text read is
// the same to the byte. Section loops outside such a region go on to libgomp.

// Whether the calling code resolves libgomp's region entry points to the definitions above (false where
// they were not exported): TesseractRecognizer then keeps libgomp's teams at one thread instead.
bool serialOpenMPInForce();

// The parallel regions run on the calling thread so far (for tests).
std::uint64_t serialOpenMPRegionsOnThisThread();

}  // namespace tavorin::platform
