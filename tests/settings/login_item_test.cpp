// The login item as an XDG autostart entry: what its Exec line says for awkward paths, that it is written
// whole without following a planted link, and when an entry counts as on.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "settings/LoginItem.h"
#include "util/TempDir.h"

namespace tavorin::settings {
namespace {

namespace fs = std::filesystem;

TEST(DesktopExecArgument, QuotesAndEscapesAsTheDesktopEntryRulesSay) {
    struct Case {
        const char* path;
        const char* exec;  // as written in the file
    };
    const Case cases[] = {
        {"/usr/bin/tavorin", "/usr/bin/tavorin"},
        {"/opt/My Apps/tavorin", "\"/opt/My Apps/tavorin\""},
        {"/opt/a\"b/tavorin", "\"/opt/a\\\\\"b/tavorin\""},
        {"/opt/$HOME/tavorin", "\"/opt/\\\\$HOME/tavorin\""},
        {"/opt/back\\slash/tavorin", "\"/opt/back\\\\\\\\slash/tavorin\""},
        {"/opt/100%/tavorin", "/opt/100%%/tavorin"},
        {"/opt/tick`s/tavorin", "\"/opt/tick\\\\`s/tavorin\""},
        {"/opt/new\nline/tavorin", "\"/opt/new\\nline/tavorin\""},
    };
    for (const Case& c : cases) EXPECT_EQ(desktopExecArgument(c.path), c.exec) << c.path;
}

TEST(XdgAutostartLoginItem, WritesTheEntryWholeAndRemovesIt) {
    tavorin::testing::TempDir dir;
    XdgAutostartLoginItem item(dir.path() / "autostart", "/opt/My Apps/tavorin");
    EXPECT_FALSE(item.isEnabled());
    item.setEnabled(true);
    EXPECT_TRUE(item.isEnabled());
    std::ifstream in(item.entryPath());
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=\"/opt/My Apps/tavorin\"\n"), std::string::npos);
    // Nothing but the entry is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "autostart"), fs::directory_iterator()), 1);

    item.setEnabled(false);
    EXPECT_FALSE(item.isEnabled());
    EXPECT_FALSE(fs::exists(item.entryPath()));
    item.setEnabled(false);  // already off: nothing to do, no error
}

TEST(XdgAutostartLoginItem, APlantedLinkIsReplacedNeverWrittenThrough) {
    tavorin::testing::TempDir dir;
    fs::create_directories(dir.path() / "autostart");
    const fs::path victim = dir.path() / "victim.txt";
    std::ofstream(victim) << "precious";
    XdgAutostartLoginItem item(dir.path() / "autostart", "/usr/bin/tavorin");
    fs::create_symlink(victim, item.entryPath());
    // A link is not our entry, whatever it points to.
    EXPECT_FALSE(item.isEnabled());

    item.setEnabled(true);
    EXPECT_FALSE(fs::is_symlink(item.entryPath()));
    EXPECT_TRUE(item.isEnabled());
    std::ifstream in(victim);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "precious");

    fs::remove(item.entryPath());
    fs::create_symlink(victim, item.entryPath());
    item.setEnabled(false);
    EXPECT_FALSE(fs::exists(item.entryPath()) || fs::is_symlink(item.entryPath()));
    EXPECT_TRUE(fs::exists(victim));
}

TEST(XdgAutostartLoginItem, OnlyAnEntryOfOursThatTheSessionWillRunCountsAsOn) {
    tavorin::testing::TempDir dir;
    XdgAutostartLoginItem item(dir.path(), "/usr/bin/tavorin");
    const std::string ours = XdgAutostartLoginItem::entryText("/usr/bin/tavorin");
    struct Case {
        std::string text;
        bool on;
    };
    const Case cases[] = {
        {ours, true},
        {ours + "Hidden=true\n", false},
        {ours + "X-GNOME-Autostart-enabled=false\n", false},
        // Someone else's entry with our name (a package, the user by hand) is not ours to report.
        {"[Desktop Entry]\nType=Application\nExec=tavorin\n", false},
        // Our marker outside the main group does not count.
        {"[Desktop Entry]\nType=Application\n[Other]\nX-Tavorin-LoginItem=true\n", false},
    };
    for (const Case& c : cases) {
        std::ofstream(item.entryPath(), std::ios::trunc) << c.text;
        EXPECT_EQ(item.isEnabled(), c.on) << c.text;
    }
}

}  // namespace
}  // namespace tavorin::settings
