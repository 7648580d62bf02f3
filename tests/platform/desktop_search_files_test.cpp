// What `cmake --install` puts in place for the desktops to find the search provider, checked against the
// names the provider really uses on the bus.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/desktopsearch/DesktopSearchProvider.h"
#include "recall/RecallTestSupport.h"

namespace tavorin::platform {
namespace {

namespace fs = std::filesystem;
using Entries = std::map<std::string, std::string>;

// The keys of one [section] of an INI-style file; nothing when the section is missing.
std::optional<Entries> section(const fs::path& file, const std::string& name) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::optional<Entries> entries;
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[') {
            inside = line == "[" + name + "]";
            if (inside) entries.emplace();
            continue;
        }
        const auto eq = line.find('=');
        if (inside && eq != std::string::npos) (*entries)[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return entries;
}

TEST(DesktopSearchFiles, InstallPutsBothProviderFilesWhereTheDesktopsLook) {
    recall::testing::TempDir prefix;
    const std::string command = std::string("'") + TAVORIN_CMAKE + "' --install '" + TAVORIN_BUILD_DIR +
                                "' --prefix '" + prefix.path().string() + "' > /dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;

    const auto gnome = section(prefix / "share/gnome-shell/search-providers/com.tavorin.Tavorin.search-provider.ini",
                               "Shell Search Provider");
    ASSERT_TRUE(gnome);
    EXPECT_EQ(*gnome, (Entries{{"BusName", DesktopSearchProvider::busName},
                               {"DesktopId", "com.tavorin.Tavorin.desktop"},
                               {"ObjectPath", DesktopSearchProvider::searchProviderPath},
                               {"Version", "2"}}));

    const auto runner = section(prefix / "share/krunner/dbusplugins/com.tavorin.Tavorin.krunner.desktop",
                                "Desktop Entry");
    ASSERT_TRUE(runner);
    EXPECT_EQ(runner->at("X-Plasma-API"), "DBus");
    EXPECT_EQ(runner->at("X-Plasma-DBusRunner-Service"), DesktopSearchProvider::busName);
    EXPECT_EQ(runner->at("X-Plasma-DBusRunner-Path"), DesktopSearchProvider::krunnerPath);
    EXPECT_EQ(runner->at("Icon"), DesktopSearchProvider::iconName);
    EXPECT_EQ(runner->at("X-KDE-PluginInfo-EnabledByDefault"), "true");

    // GNOME Shell drops a provider whose desktop entry is not installed; that entry also takes our links.
    const auto entry = section(prefix / "share/applications" / gnome->at("DesktopId"), "Desktop Entry");
    ASSERT_TRUE(entry);
    EXPECT_NE(entry->at("MimeType").find("x-scheme-handler/tavorin;"), std::string::npos);

    // Searching must never start the recorder: no D-Bus activation file for the bus name.
    EXPECT_FALSE(fs::exists(prefix / "share/dbus-1/services/com.tavorin.Tavorin.service"));
}

}  // namespace
}  // namespace tavorin::platform
