// Where the "Save PNG" dialog opens: the folder of the last save of this run, else the person's pictures
// folder (as the desktop names it), else home; never the process's working folder.

#include <gtest/gtest.h>

#include <QDir>

#include <filesystem>
#include <fstream>

#include "ui/SaveDialog.h"
#include "util/TempDir.h"

namespace tavorin::ui {
namespace {

std::string startFolder() { return pngSaveStartFolder().toStdString(); }

TEST(SaveFolder, PicturesThenHomeThenTheFolderOfTheLastSaveWhileItExists) {
    testing::TempDir home;
    testing::ScopedEnv homeEnv("HOME", home.path().c_str());
    testing::ScopedEnv configEnv("XDG_CONFIG_HOME", (home / ".config").c_str());
    // Started from some other folder, as a desktop launcher or a terminal may do.
    testing::TempDir elsewhere;
    const auto workingFolder = std::filesystem::current_path();
    std::filesystem::current_path(elsewhere.path());

    // No Pictures folder yet: home.
    EXPECT_EQ(startFolder(), home.path().string());
    // ~/Pictures once it exists.
    std::filesystem::create_directories(home / "Pictures");
    EXPECT_EQ(startFolder(), (home / "Pictures").string());
    // The desktop's own name for it (a German desktop's "Bilder") wins over ~/Pictures.
    std::filesystem::create_directories(home / ".config");
    std::filesystem::create_directories(home / "Bilder");
    std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
    EXPECT_EQ(startFolder(), (home / "Bilder").string());

    // After a save: that save's folder, for as long as it exists.
    std::filesystem::create_directories(home / "Reports" / "2026");
    rememberPngSaveFolder(home / "Reports" / "2026" / "frame.png");
    EXPECT_EQ(startFolder(), (home / "Reports" / "2026").string());
    std::filesystem::remove_all(home / "Reports");
    EXPECT_EQ(startFolder(), (home / "Bilder").string());

    std::filesystem::current_path(workingFolder);
}

}  // namespace
}  // namespace tavorin::ui
