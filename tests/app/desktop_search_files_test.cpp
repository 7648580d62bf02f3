// What `cmake --install` puts in place for the desktops to find the search provider, checked against the
// names the provider really uses on the bus.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <utility>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "app/desktopsearch/DesktopSearchProvider.h"
#include "recall/RecallTestSupport.h"

namespace tavorin::app {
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

// A program's exit code and standard output and error; -1 when it could not run.
std::pair<int, std::string> run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return {-1, ""};
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Width and height from a PNG's header; nothing when it is not a PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> pngSize(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char header[24] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return std::nullopt;
    if (std::string(reinterpret_cast<char*>(header) + 1, 3) != "PNG" || std::string(reinterpret_cast<char*>(header) + 12, 4) != "IHDR")
        return std::nullopt;
    const auto be = [&](int at) {
        return std::uint32_t(header[at]) << 24 | std::uint32_t(header[at + 1]) << 16 | std::uint32_t(header[at + 2]) << 8 |
               header[at + 3];
    };
    return std::make_pair(be(16), be(20));
}

// What a desktop needs of the install, checked with the desktop's own tools: entries the validator
// accepts (desktop-file-install refuses the others), the window class that ties our windows to the
// entry, the launcher's actions, the icon at every size, and the link handler and icon caches refreshed
// so that GIO opens tavorin:// links at once.
TEST(DesktopSearchFiles, InstallLeavesValidEntriesIconsAndRefreshedCaches) {
    recall::testing::TempDir prefix;
    const auto installed = run(std::string("'") + TAVORIN_CMAKE + "' --install '" + TAVORIN_BUILD_DIR + "' --prefix '" +
                               prefix.path().string() + "'");
    ASSERT_EQ(installed.first, 0) << installed.second;

    int entries = 0;
    for (const fs::path& folder : {prefix / "share/applications", prefix / "share/krunner/dbusplugins"}) {
        for (const auto& file : fs::directory_iterator(folder)) {
            if (file.path().extension() != ".desktop") continue;
            ++entries;
            const auto checked = run("desktop-file-validate '" + file.path().string() + "'");
            EXPECT_EQ(checked.first, 0) << file.path() << ":\n" << checked.second;
            EXPECT_EQ(checked.second, "") << file.path();
        }
    }
    EXPECT_EQ(entries, 2);

    const fs::path desktopFile = prefix / "share/applications/com.tavorin.Tavorin.desktop";
    const auto entry = section(desktopFile, "Desktop Entry");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->at("StartupWMClass"), "Tavorin");
    EXPECT_EQ(entry->count("SingleMainWindow"), 0u);
    EXPECT_EQ(entry->at("Actions"), "open-timeline;toggle-pause;settings;quit;");
    const std::map<std::string, std::pair<std::string, std::string>> actions = {
        {"open-timeline", {"Open Timeline", "tavorin --action open-timeline"}},
        {"toggle-pause", {"Pause/Resume Recording", "tavorin --action toggle-pause"}},
        {"settings", {"Settings", "tavorin --action settings"}},
        {"quit", {"Quit Tavorin", "tavorin --action quit"}},
    };
    for (const auto& [id, expected] : actions) {
        const auto action = section(desktopFile, "Desktop Action " + id);
        ASSERT_TRUE(action) << id;
        EXPECT_EQ(action->at("Name"), expected.first);
        EXPECT_EQ(action->at("Exec"), expected.second);
    }

    EXPECT_TRUE(fs::exists(prefix / "share/icons/hicolor/scalable/apps/com.tavorin.Tavorin.svg"));
    for (const std::uint32_t size : {16u, 24u, 32u, 48u, 64u, 128u, 256u, 512u}) {
        const std::string folder = std::to_string(size) + "x" + std::to_string(size);
        EXPECT_EQ(pngSize(prefix / "share/icons/hicolor" / folder / "apps/com.tavorin.Tavorin.png"),
                  std::make_pair(size, size))
            << folder;
    }

    std::ifstream mimeCache(prefix / "share/applications/mimeinfo.cache");
    const std::string handlers((std::istreambuf_iterator<char>(mimeCache)), std::istreambuf_iterator<char>());
    EXPECT_NE(handlers.find("x-scheme-handler/tavorin=com.tavorin.Tavorin.desktop;"), std::string::npos) << handlers;
    EXPECT_TRUE(fs::exists(prefix / "share/icons/hicolor/icon-theme.cache"));

    // A staged install for a package leaves the caches to the package's triggers.
    recall::testing::TempDir stage;
    const auto staged = run("DESTDIR='" + stage.path().string() + "' '" + TAVORIN_CMAKE + "' --install '" +
                            TAVORIN_BUILD_DIR + "' --prefix /usr");
    ASSERT_EQ(staged.first, 0) << staged.second;
    EXPECT_TRUE(fs::exists(stage / "usr/share/applications/com.tavorin.Tavorin.desktop"));
    EXPECT_FALSE(fs::exists(stage / "usr/share/applications/mimeinfo.cache"));
}

}  // namespace
}  // namespace tavorin::app
