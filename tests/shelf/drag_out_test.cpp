// The PNG files a drag hands to other programs: written in the background into an owner-only folder,
// offered only once written, never offered when the frame cannot be written, and removed with the folder.

#include <gtest/gtest.h>

#include <sys/stat.h>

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

}  // namespace
}  // namespace tavorin::shelf
