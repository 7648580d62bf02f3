// Application icons: desktop entries read from a private set of XDG data directories, the icon lookup
// with its caching rules, and the badge that shows the icon or its fallback.

#include <gtest/gtest.h>

#include <QDir>
#include <QIcon>
#include <QImage>

#include <filesystem>
#include <fstream>
#include <memory>

#include "ui/AppBadge.h"
#include "ui/AppIconLookup.h"
#include "ui/DesktopEntries.h"
#include "ui/Palette.h"
#include "ui/Symbols.h"
#include "ui/UiTestSupport.h"
#include "util/TempDir.h"

namespace tavorin::ui {
namespace {

namespace fs = std::filesystem;
using testing::nearColor;
using testing::pixelAt;
using testing::saveScreenshot;

TEST(DesktopEntry, ParsesTheMainGroupOfAnApplicationEntry) {
    const auto entry = parseDesktopEntry(
        "# comment\n"
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name = Paint\\sStudio\n"
        "Name[de]=Malstudio\n"
        "Icon=org.example.Paint\n"
        "StartupWMClass=paint-studio\n"
        "[Desktop Action new]\n"
        "Name=New Picture\n"
        "Icon=other\n");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "Paint Studio");
    EXPECT_EQ(entry->names, (std::vector<std::string>{"Paint Studio", "Malstudio"}));
    EXPECT_EQ(entry->icon, "org.example.Paint");  // the action group's Icon= does not count
    EXPECT_EQ(entry->startupWMClass, "paint-studio");
}

TEST(DesktopEntry, HiddenLinksAndMissingGroupsAreNoApplication) {
    const char* cases[] = {
        "[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n",
        "[Desktop Entry]\nType=Link\nName=A link\nURL=https://example.org\n",
        "Type=Application\nName=No group\n",
        "",
    };
    for (const char* text : cases) EXPECT_FALSE(parseDesktopEntry(text)) << text;
}

// A private data home and data directory with desktop entries and icons, pointed at by XDG_DATA_HOME and
// XDG_DATA_DIRS for the suite's life.
class AppIcons : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        setSymbolSource(SymbolSource::bundledOnly);
        dir_ = std::make_unique<tavorin::testing::TempDir>();
        home_ = std::make_unique<tavorin::testing::ScopedEnv>("XDG_DATA_HOME", (dir_->path() / "home").c_str());
        dirs_ = std::make_unique<tavorin::testing::ScopedEnv>("XDG_DATA_DIRS", (dir_->path() / "system").c_str());
    }
    static void TearDownTestSuite() {
        dirs_.reset();
        home_.reset();
        dir_.reset();
    }

    static fs::path home() { return dir_->path() / "home"; }
    static fs::path system() { return dir_->path() / "system"; }

    static void writeFile(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    static void writeEntry(const fs::path& dataDir, const std::string& fileName, const std::string& body) {
        writeFile(dataDir / "applications" / fileName, "[Desktop Entry]\nType=Application\n" + body);
    }
    // A flat-coloured square PNG as an application icon.
    static fs::path writeIcon(const fs::path& path, QRgb colour, int size = 48) {
        fs::create_directories(path.parent_path());
        QImage image(size, size, QImage::Format_ARGB32);
        image.fill(colour);
        EXPECT_TRUE(image.save(QString::fromStdString(path.string())));
        return path;
    }
    static QRgb centreOf(const QIcon& icon) {
        return icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32).pixel(16, 16);
    }

    static inline std::unique_ptr<tavorin::testing::TempDir> dir_;
    static inline std::unique_ptr<tavorin::testing::ScopedEnv> home_;
    static inline std::unique_ptr<tavorin::testing::ScopedEnv> dirs_;
};

TEST_F(AppIcons, DesktopIdFindsTheIconItsEntryNamesAndCachesItUnderTheId) {
    writeEntry(system(), "org.example.Painter.desktop", "Name=Painter\nIcon=org.example.Painter\n");
    writeIcon(system() / "icons/hicolor/48x48/apps/org.example.Painter.png", qRgb(220, 30, 30));

    AppIconLookup lookup;
    const auto icon = lookup.icon("org.example.Painter", "Painter");
    ASSERT_TRUE(icon);
    EXPECT_EQ(centreOf(*icon), qRgb(220, 30, 30));
    EXPECT_TRUE(lookup.isCached("org.example.Painter"));
    EXPECT_FALSE(lookup.isCached("Painter"));
    // Accepted with the file suffix too, as some windows name their entry.
    EXPECT_TRUE(lookup.icon("org.example.Painter.desktop", ""));
}

TEST_F(AppIcons, UnknownIdFallsBackToTheNameAndCachesUnderTheId) {
    writeEntry(system(), "sketcher.desktop", "Name=Sketcher\nName[de]=Zeichner\nIcon=" +
                                                 writeIcon(system() / "pixmaps-abs/sketcher.png", qRgb(30, 200, 60)).string() +
                                                 "\n");
    AppIconLookup lookup;
    const auto icon = lookup.icon("com.nobody.Sketcher", "Zeichner");
    ASSERT_TRUE(icon);
    EXPECT_EQ(centreOf(*icon), qRgb(30, 200, 60));  // read from the entry's absolute path
    EXPECT_TRUE(lookup.isCached("com.nobody.Sketcher"));
    EXPECT_FALSE(lookup.isCached("Zeichner"));
}

TEST_F(AppIcons, WindowClassFindsTheEntryThatClaimsIt) {
    writeEntry(system(), "vendor/noter.desktop", "Name=Noter\nIcon=noter\nStartupWMClass=Noter-Main\n");
    writeIcon(system() / "pixmaps/noter.png", qRgb(40, 40, 210));
    AppIconLookup lookup;
    const auto icon = lookup.icon("noter-main", "");
    ASSERT_TRUE(icon);
    EXPECT_EQ(centreOf(*icon), qRgb(40, 40, 210));
    // An entry in a subfolder has the folder in its id.
    DesktopEntryIndex index;
    ASSERT_NE(index.byID("vendor-noter"), nullptr);
}

TEST_F(AppIcons, MissesAreNeverCachedSoALaterInstallIsFound) {
    AppIconLookup lookup;
    EXPECT_FALSE(lookup.icon("", "Calculator"));
    EXPECT_EQ(lookup.cachedCount(), 0u);

    writeEntry(home(), "calculator.desktop", "Name=Calculator\nIcon=calculator-test\n");
    writeIcon(home() / "icons/hicolor/64x64/apps/calculator-test.png", qRgb(250, 160, 20), 64);
    const auto icon = lookup.icon("", "Calculator");
    ASSERT_TRUE(icon);
    EXPECT_EQ(centreOf(*icon), qRgb(250, 160, 20));
    EXPECT_TRUE(lookup.isCached("Calculator"));

    // An entry whose icon cannot be found is a miss as well.
    writeEntry(home(), "broken.desktop", "Name=Broken\nIcon=no-such-icon-anywhere\n");
    EXPECT_FALSE(lookup.icon("broken", "Broken"));
    EXPECT_FALSE(lookup.isCached("broken"));
}

TEST_F(AppIcons, HiddenEntryInTheDataHomeHidesTheSystemOne) {
    writeEntry(system(), "org.example.Hidden.desktop", "Name=Hider\nIcon=org.example.Painter\n");
    writeIcon(system() / "icons/hicolor/48x48/apps/org.example.Painter.png", qRgb(220, 30, 30));
    writeFile(home() / "applications/org.example.Hidden.desktop", "[Desktop Entry]\nType=Application\nHidden=true\n");
    AppIconLookup lookup;
    EXPECT_FALSE(lookup.icon("org.example.Hidden", ""));
}

TEST_F(AppIcons, IdsAndNamesFromWindowsNeverReachTheFileSystem) {
    // A readable desktop file outside every applications folder must not be reachable by a crafted id.
    writeEntry(dir_->path() / "outside", "secret.desktop", "Name=Secret\nIcon=org.example.Painter\n");
    writeIcon(system() / "icons/hicolor/48x48/apps/org.example.Painter.png", qRgb(220, 30, 30));
    AppIconLookup lookup;
    for (const char* id : {"../../outside/applications/secret", "../outside-applications-secret",
                           "/usr/share/applications/secret.desktop", " ", "\n"}) {
        EXPECT_FALSE(lookup.icon(id, "")) << id;
        EXPECT_FALSE(lookup.icon("", id)) << id;
    }
    EXPECT_FALSE(lookup.icon("", ""));
    EXPECT_EQ(lookup.cachedCount(), 0u);
}

TEST_F(AppIcons, BadgeShowsTheIconClippedOrTheWindowSymbolFallback) {
    writeEntry(system(), "org.example.Badge.desktop", "Name=Badger\nIcon=org.example.Badge\n");
    writeIcon(system() / "icons/hicolor/48x48/apps/org.example.Badge.png", qRgb(220, 30, 30));

    const QImage image = testing::renderQml(R"(
        import QtQuick
        import Tavorin.Ui 1.0
        Rectangle {
            width: 200; height: 100; color: "#303030"
            AppBadgeIconView { objectName: "found"; x: 0; y: 0; width: 100; height: 100; size: 96
                               appID: "org.example.Badge"; appName: "Badger" }
            AppBadgeIconView { objectName: "fallback"; x: 100; y: 0; width: 100; height: 100; size: 96
                               appID: "org.example.NotInstalled"; appName: "Nothing Here" }
        }
    )");
    ASSERT_FALSE(image.isNull());
    saveScreenshot(image, "badges.png");
    // Found: the icon fills the square, its corners are cut at radius 0.24 × 96.
    EXPECT_TRUE(nearColor(pixelAt(image, 50, 50), QColor(220, 30, 30)));
    EXPECT_TRUE(nearColor(pixelAt(image, 50, 3), QColor(220, 30, 30)));
    EXPECT_TRUE(nearColor(pixelAt(image, 3, 3), QColor(0x30, 0x30, 0x30)));
    // Fallback: the raised square, cut the same way, with the window symbol in the secondary text colour.
    EXPECT_TRUE(nearColor(pixelAt(image, 110, 50), Palette::elevated()));
    EXPECT_TRUE(nearColor(pixelAt(image, 103, 3), QColor(0x30, 0x30, 0x30)));
    // The glyph lies in the middle 0.56 × 96 of the square and nowhere else.
    const QRectF glyphBox(150 - 0.28 * 96 - 1, 50 - 0.28 * 96 - 1, 0.56 * 96 + 2, 0.56 * 96 + 2);
    int inside = 0, outside = 0;
    for (int y = 0; y < 100; ++y) {
        for (int x = 100; x < 200; ++x) {
            if (!nearColor(pixelAt(image, x, y), Palette::textSecondary(), 6)) continue;
            (glyphBox.contains(QPointF(x + 0.5, y + 0.5)) ? inside : outside)++;
        }
    }
    EXPECT_GT(inside, 150);
    EXPECT_EQ(outside, 0);
}

}  // namespace
}  // namespace tavorin::ui
