// Another writer of a vault, as a process of its own: stores a few frames into the vault given on the
// command line (with the tests' fixed key) and then closes it, or dies before closing it.
//
//   vault_index_snapshot_writer other-writer|crash-before-close DATABASE KEY-FILL

#include <unistd.h>

#include <cstdio>
#include <string>

#include "vault/VaultDbTestSupport.h"

using namespace tavorin;

namespace {

vault::FrameInsert frameOf(double t, const std::string& bundle, const std::string& app,
                           const std::string& title, const std::string& text) {
    vault::FrameInsert frame = testing::textFrame(t, app, title, text);
    frame.appBundleID = bundle;
    return frame;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s other-writer|crash-before-close DATABASE KEY-FILL\n", argv[0]);
        return 2;
    }
    const std::string job = argv[1];
    try {
        vault::InMemoryVaultKeyProvider keys(
            testing::fixedKeyBytes(static_cast<std::uint8_t>(std::stoi(argv[3]))));
        auto db = testing::openVault(argv[2], keys);
        if (job == "other-writer") {
            db->insertFrame(frameOf(1010, "org.terminal", "Terminal", "hotel shell", "hotel booking ids"));
            db->insertFrame(frameOf(1020, "org.notes", "Notes", "golf notes", "golf course booking"));
            db->close();  // writes this process's snapshot
            return 0;
        }
        if (job == "crash-before-close") {
            db->insertFrame(frameOf(1040, "org.terminal", "Terminal", "echo build", "echo make all"));
            db->insertFrame(frameOf(1050, "org.notes", "Notes", "alpha report", "alpha quarterly numbers"));
            ::_exit(0);  // no close and no destructor: as if the process died here
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 2;
}
