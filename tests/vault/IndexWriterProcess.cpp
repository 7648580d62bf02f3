// Another process on a vault, for the search index tests: stores frames, builds the index, or searches,
// and can die (SIGKILL, no close, no destructor) at an exact point of its disk writes.
//
//   vault_index_writer store DATABASE KEY-FILL FIRST COUNT [KILL-AT]
//       stores frames FIRST ... FIRST+COUNT-1 of the script below, read-write, and closes
//   vault_index_writer build DATABASE KEY-FILL [KILL-AT]
//       opens read-write without its index, then builds it to the end, and closes
//   vault_index_writer search DATABASE KEY-FILL SECONDS
//       opens read-only and searches every word of the script for SECONDS seconds; exit status 0 when every
//       result it saw was a frame of the vault holding the word searched for
//
// KILL-AT n > 0: the process kills itself at the n-th write, sync or truncation of any SQLite file (the
// vault, the index, their logs). Without it, the number of such calls is printed at the end.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "vault/IndexWriterScript.h"
#include "vault/VaultDbTestSupport.h"

using namespace tavorin;

namespace {

// ---- A VFS under every other one that dies at the chosen write ----

sqlite3_vfs* gBase = nullptr;
sqlite3_vfs gCrashVfs;
long gKillAt = 0;
long gCalls = 0;

struct CrashFile {
    sqlite3_file base;
    sqlite3_file* real;
};

sqlite3_file* real(sqlite3_file* f) {
    return reinterpret_cast<CrashFile*>(f)->real;
}

void countOne() {
    if (++gCalls == gKillAt) ::raise(SIGKILL);
}

int cClose(sqlite3_file* f) {
    const int rc = real(f)->pMethods ? real(f)->pMethods->xClose(real(f)) : SQLITE_OK;
    delete[] reinterpret_cast<char*>(real(f));
    return rc;
}
int cRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
    return real(f)->pMethods->xRead(real(f), b, n, o);
}
int cWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
    countOne();
    return real(f)->pMethods->xWrite(real(f), b, n, o);
}
int cTruncate(sqlite3_file* f, sqlite3_int64 s) {
    countOne();
    return real(f)->pMethods->xTruncate(real(f), s);
}
int cSync(sqlite3_file* f, int flags) {
    countOne();
    return real(f)->pMethods->xSync(real(f), flags);
}
int cFileSize(sqlite3_file* f, sqlite3_int64* s) {
    return real(f)->pMethods->xFileSize(real(f), s);
}
int cLock(sqlite3_file* f, int l) {
    return real(f)->pMethods->xLock(real(f), l);
}
int cUnlock(sqlite3_file* f, int l) {
    return real(f)->pMethods->xUnlock(real(f), l);
}
int cCheck(sqlite3_file* f, int* o) {
    return real(f)->pMethods->xCheckReservedLock(real(f), o);
}
int cControl(sqlite3_file* f, int op, void* a) {
    return real(f)->pMethods->xFileControl(real(f), op, a);
}
int cSector(sqlite3_file* f) {
    return real(f)->pMethods->xSectorSize(real(f));
}
int cDevice(sqlite3_file* f) {
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
}
int cShmMap(sqlite3_file* f, int r, int s, int e, void volatile** o) {
    return real(f)->pMethods->xShmMap(real(f), r, s, e, o);
}
int cShmLock(sqlite3_file* f, int o, int n, int fl) {
    return real(f)->pMethods->xShmLock(real(f), o, n, fl);
}
void cShmBarrier(sqlite3_file* f) {
    real(f)->pMethods->xShmBarrier(real(f));
}
int cShmUnmap(sqlite3_file* f, int d) {
    return real(f)->pMethods->xShmUnmap(real(f), d);
}

const sqlite3_io_methods kCrashMethods = {2,       cClose,  cRead,      cWrite,     cTruncate, cSync,
                                          cFileSize, cLock, cUnlock,    cCheck,     cControl,  cSector,
                                          cDevice, cShmMap, cShmLock,   cShmBarrier, cShmUnmap, nullptr,
                                          nullptr};

int cOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
    auto* cf = reinterpret_cast<CrashFile*>(f);
    cf->real = reinterpret_cast<sqlite3_file*>(new char[gBase->szOsFile]);
    cf->real->pMethods = nullptr;
    f->pMethods = nullptr;
    const int rc = gBase->xOpen(gBase, name, cf->real, flags, out);
    if (rc != SQLITE_OK) {
        if (cf->real->pMethods) cf->real->pMethods->xClose(cf->real);
        delete[] reinterpret_cast<char*>(cf->real);
        return rc;
    }
    f->pMethods = &kCrashMethods;
    return SQLITE_OK;
}
int cDelete(sqlite3_vfs*, const char* n, int d) {
    countOne();
    return gBase->xDelete(gBase, n, d);
}

// Installed as the process's default VFS before any vault opens, so that the vault's connections and the
// sealed index's VFS (which sits on the default one) all go through it.
void installCrashVfs(long killAt) {
    gKillAt = killAt;
    gBase = sqlite3_vfs_find(nullptr);
    gCrashVfs = *gBase;
    gCrashVfs.zName = "crash-at";
    gCrashVfs.szOsFile = sizeof(CrashFile);
    gCrashVfs.pAppData = nullptr;
    gCrashVfs.xOpen = cOpen;
    gCrashVfs.xDelete = cDelete;
    sqlite3_vfs_register(&gCrashVfs, 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s store|build|search DATABASE KEY-FILL ...\n", argv[0]);
        return 2;
    }
    const std::string job = argv[1];
    const std::string database = argv[2];
    try {
        vault::InMemoryVaultKeyProvider keys(testing::fixedKeyBytes(static_cast<std::uint8_t>(std::stoi(argv[3]))));
        if (job == "store" && argc >= 6) {
            installCrashVfs(argc >= 7 ? std::stol(argv[6]) : 0);
            const int first = std::stoi(argv[4]);
            const int count = std::stoi(argv[5]);
            auto db = testing::openVault(database, keys);
            for (int i = first; i < first + count; ++i) db->insertFrame(testing::scriptFrame(i));
            db->close();
            vault::VaultDatabase::waitForBackgroundTasks();
            std::printf("%ld\n", gCalls);
            return 0;
        }
        if (job == "build") {
            installCrashVfs(argc >= 5 ? std::stol(argv[4]) : 0);
            auto db = testing::openVault(database, keys, vault::VaultDatabase::OpenMode::readWriteCreate,
                                         vault::VaultDatabase::IndexBuild::onFirstUse);
            db->buildSearchIndex();
            db->close();
            vault::VaultDatabase::waitForBackgroundTasks();
            std::printf("%ld\n", gCalls);
            return 0;
        }
        if (job == "search" && argc >= 5) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::stoi(argv[4]));
            auto db = testing::openVault(database, keys, vault::VaultDatabase::OpenMode::readOnly);
            int searches = 0;
            for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
                const std::string word = testing::scriptWord(i % 400);
                for (const vault::FrameRecord& frame : db->search(word, std::nullopt, std::nullopt, 50)) {
                    if (frame.ocrText.find(word) == std::string::npos &&
                        frame.windowTitle.find(word) == std::string::npos) {
                        std::fprintf(stderr, "frame %lld found for %s does not hold it\n",
                                     static_cast<long long>(frame.id), word.c_str());
                        return 1;
                    }
                }
                ++searches;
            }
            std::printf("%d\n", searches);
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 2;
}
