// The PNG files a drag hands to other programs: written in the background into an owner-only folder,
// offered only once written, never offered when the frame cannot be written, and removed with the folder.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <QImage>
#include <QUrl>

#include "ShelfFixtures.h"
#include "shelf/FrameDragOut.h"
#include "shell/QtTestSupport.h"

namespace tavorin::shelf {
namespace {

mode_t modeOf(const std::filesystem::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(FrameDragOut, TheDroppedFileIsThePrivatePNGOfTheFrameAndGoesWithItsFolder) {
    testing::qtApplication();
    testing::ShelfVault vault;
    const auto frame = vault.add(1'700'000'000, "Web Browser", "page", "text", 0x2040e0);
    testing::TempDir parent;
    std::filesystem::path folderPath;
    {
        DragOutFolder folder(parent.path());
        folderPath = folder.path();
        ASSERT_FALSE(folderPath.empty());
        EXPECT_EQ(modeOf(folderPath), 0700u);

        auto file = startPromisedPNG(frame, vault.database, folder);
        ASSERT_TRUE(file);
        PromisedFileMimeData mime(file);
        EXPECT_TRUE(mime.hasUrls());
        const QList<QUrl> urls = mime.urls();  // waits for the write
        ASSERT_EQ(urls.size(), 1);
        const std::filesystem::path written = urls[0].toLocalFile().toStdString();
        EXPECT_EQ(written.filename(), "WebBrowser_Frame_" + std::to_string(frame.id) + ".png");
        EXPECT_EQ(written.parent_path().parent_path(), folderPath);
        EXPECT_EQ(modeOf(written), 0600u);
        EXPECT_EQ(modeOf(written.parent_path()), 0700u);
        const QImage png(QString::fromStdString(written.string()));
        ASSERT_EQ(png.size(), QSize(320, 200));
        EXPECT_NEAR(qBlue(png.pixel(10, 10)), 0xe0, 6);

        // Two drags of the same frame never share a file.
        auto second = startPromisedPNG(frame, vault.database, folder);
        ASSERT_TRUE(second);
        EXPECT_NE(second->directory(), file->directory());
        EXPECT_EQ(second->wait(std::chrono::seconds(30)), PromisedPNGFile::State::written);
        folder.remove(file->directory());
        EXPECT_FALSE(std::filesystem::exists(written));
    }
    EXPECT_FALSE(std::filesystem::exists(folderPath));  // everything goes with the folder (at exit)
}

TEST(FrameDragOut, AFrameThatCannotBeWrittenIsNeverOfferedAsAFile) {
    testing::qtApplication();
    testing::ShelfVault vault;
    const auto withoutPicture = vault.add(1'700'000'000, "Editor", "a", "text");
    const auto lostPicture = vault.add(1'700'000'010, "Editor", "b", "text", 0x30a030);
    // Its chunk file is gone (evicted, or the disk lost it): the decode fails.
    std::filesystem::remove_all(vault.database->chunksDirectory());
    testing::TempDir parent;
    DragOutFolder folder(parent.path());
    for (const auto& frame : {withoutPicture, lostPicture}) {
        auto file = startPromisedPNG(frame, vault.database, folder);
        ASSERT_TRUE(file);
        PromisedFileMimeData mime(file);
        EXPECT_TRUE(mime.urls().isEmpty());
        EXPECT_EQ(file->wait(std::chrono::seconds(1)), PromisedPNGFile::State::failed);
        EXPECT_FALSE(std::filesystem::exists(file->file()));
    }
}

// A process with a drag folder holding a decrypted frame, which stays until it is killed or told to go.
struct DraggingProcess {
    pid_t pid = -1;
    std::filesystem::path folder;

    explicit DraggingProcess(const std::filesystem::path& parent) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            DragOutFolder own(parent);
            const auto drag = own.newDragDirectory();
            if (drag) std::ofstream(*drag / "XTerm_Frame_183.png") << "decrypted pixels";
            const std::string path = own.path().string() + "\n";
            [[maybe_unused]] const ssize_t n = ::write(ready[1], path.data(), path.size());
            for (;;) ::pause();
        }
        ::close(ready[1]);
        std::string path;
        char c;
        while (::read(ready[0], &c, 1) == 1 && c != '\n') path += c;
        ::close(ready[0]);
        folder = path;
    }
    void kill() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~DraggingProcess() { kill(); }
};

TEST(FrameDragOut, AtStartOnlyTheFoldersOfRunsThatDiedAreRemoved) {
    testing::TempDir parent;
    DraggingProcess crashed(parent.path());
    DraggingProcess running(parent.path());
    ASSERT_FALSE(crashed.folder.empty());
    ASSERT_FALSE(running.folder.empty());
    crashed.kill();  // as kill -9 during a drag: its folder and the frame in it stay behind
    ASSERT_TRUE(std::filesystem::exists(crashed.folder / "1" / "XTerm_Frame_183.png"));

    // What is not ours stays: another name, a link named like ours, another user's folder.
    std::filesystem::create_directory(parent / "tavorin-drag-notours");
    std::filesystem::create_directory(parent / "elsewhere");
    std::ofstream(parent / "elsewhere" / "keep") << "x";
    std::filesystem::create_directory_symlink(parent / "elsewhere", parent / "tavorin-drag-link01");
    // Another user's folder can only be made as root; elsewhere that case is left out.
    std::filesystem::create_directory(parent / "tavorin-drag-other1");
    const bool canChown = ::chown((parent / "tavorin-drag-other1").c_str(), 65534, 65534) == 0;
    if (!canChown) std::filesystem::remove(parent / "tavorin-drag-other1");

    EXPECT_EQ(DragOutFolder::removeStale(parent.path()), 1);
    EXPECT_FALSE(std::filesystem::exists(crashed.folder)) << "the dead run's decrypted frame is gone";
    EXPECT_TRUE(std::filesystem::exists(running.folder / "1" / "XTerm_Frame_183.png"))
        << "a running process's drag is left alone";
    EXPECT_TRUE(std::filesystem::exists(parent / "tavorin-drag-notours"));
    EXPECT_TRUE(std::filesystem::is_symlink(parent / "tavorin-drag-link01"));
    EXPECT_TRUE(std::filesystem::exists(parent / "elsewhere" / "keep"));
    if (canChown) EXPECT_TRUE(std::filesystem::exists(parent / "tavorin-drag-other1"));

    running.kill();
    EXPECT_EQ(DragOutFolder::removeStale(parent.path()), 1);
    EXPECT_FALSE(std::filesystem::exists(running.folder));
}

}  // namespace
}  // namespace tavorin::shelf
