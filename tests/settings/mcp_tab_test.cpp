// The "AI & MCP" tab: connecting an agent writes its real configuration file in the private home, its
// state comes from that file at each refresh, failures become the notice, and the copied snippet names the
// same executable.

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <fstream>

#include "SettingsFixture.h"
#include "recall/MCPClientInstaller.h"
#include "util/Json.h"

namespace tavorin::testing {
namespace {

using recall::MCPClientApp;
using settings::SettingsTab;

class McpTab : public SettingsFixture {
  protected:
    void open() {
        controller->show(SettingsTab::mcp);
        settle();
    }
    QPushButton* button(const char* client) { return find<QPushButton>(QString("connect:") + client); }
    QString title(QPushButton* b) { return b->text().replace("&&", "&"); }
    void click(QWidget* w) {
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton);
    }
    std::filesystem::path configOf(MCPClientApp client) { return recall::defaultConfigURL(client, home()); }
    QLabel* notice() { return find<QLabel>("mcpStatusNotice"); }
    // The hairlines drawn between the rows of the notice's section, as a person sees them.
    int visibleSeparatorsBesideTheNotice() {
        QWidget* box = notice()->parentWidget();
        int shown = 0;
        for (QFrame* line : box->findChildren<QFrame*>(QStringLiteral("rowSeparator")))
            if (line->isVisibleTo(controller->window())) ++shown;
        return shown;
    }
};

TEST_F(McpTab, ListsTheFourClientsAndConnectingWritesTheClientsOwnFile) {
    makeWindow();
    open();
    QStringList labels;
    for (MCPClientApp client : recall::allMCPClientApps) {
        QPushButton* b = button(std::string(recall::toString(client)).c_str());
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(title(b), "Connect");
        labels << QString::fromStdString(std::string(recall::toString(client)));
    }
    EXPECT_EQ(labels, QStringList({"Cursor", "Claude Code", "Claude Desktop", "Antigravity"}));
    EXPECT_FALSE(notice()->isVisibleTo(controller->window()));
    // Four rows, three hairlines between them: none is left under the last row for the absent notice.
    EXPECT_EQ(visibleSeparatorsBesideTheNotice(), 3);

    click(button("Cursor"));
    const auto config = configOf(MCPClientApp::cursor);
    ASSERT_TRUE(std::filesystem::exists(config));
    std::ifstream in(config);
    const auto json = nlohmann::json::parse(in);
    EXPECT_EQ(json["mcpServers"]["tavorin"]["command"], "/opt/Tavorin/bin/tavorin");
    EXPECT_EQ(json["mcpServers"]["tavorin"]["args"], nlohmann::json::array({"--mcp"}));
    EXPECT_EQ(title(button("Cursor")), "Connected");
    EXPECT_TRUE(notice()->isVisibleTo(controller->window()));
    EXPECT_EQ(notice()->text(), "Connected to Cursor.");
    EXPECT_EQ(visibleSeparatorsBesideTheNotice(), 4);

    // A second client: only its notice shows; the first stays connected.
    click(button("Claude Desktop"));
    EXPECT_EQ(notice()->text(), "Connected to Claude Desktop.");
    EXPECT_EQ(title(button("Cursor")), "Connected");
    EXPECT_EQ(title(button("Claude Desktop")), "Connected");

    // "Connected" runs the install again, with a fresh backup of the file as it is now.
    click(button("Cursor"));
    EXPECT_EQ(notice()->text(), "Connected to Cursor.");
    EXPECT_TRUE(std::filesystem::exists(config.string() + ".bak"));
}

TEST_F(McpTab, AFailedInstallShowsTheErrorAndChangesNoState) {
    makeWindow();
    open();
    click(button("Claude Code"));
    ASSERT_EQ(title(button("Claude Code")), "Connected");
    const auto config = configOf(MCPClientApp::claudeCode);
    std::ofstream(config, std::ios::trunc) << "[1, 2";
    click(button("Claude Code"));
    EXPECT_EQ(notice()->text().toStdString(),
              "Existing MCP config at " + config.string() + " is not a valid JSON object.");
    EXPECT_EQ(title(button("Claude Code")), "Connected");
    // The file the user had is left as it was.
    std::ifstream in(config);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "[1, 2");
    // The notice stays over later openings until the next attempt.
    controller->show(SettingsTab::mcp);
    EXPECT_EQ(notice()->text().toStdString(),
              "Existing MCP config at " + config.string() + " is not a valid JSON object.");
    // ...while the refresh reads the broken file as not connected.
    EXPECT_EQ(title(button("Claude Code")), "Connect");
}

TEST_F(McpTab, EachRefreshReadsTheStateFromTheFiles) {
    makeWindow();
    open();
    // Configured outside the application: connected at the next opening.
    const auto config = configOf(MCPClientApp::antigravity);
    std::filesystem::create_directories(config.parent_path());
    std::ofstream(config) << R"({"mcpServers": {"tavorin": {"command": "/usr/bin/tavorin", "args": ["--mcp"]}}})";
    EXPECT_EQ(title(button("Antigravity")), "Connect");
    controller->show(SettingsTab::mcp);
    EXPECT_EQ(title(button("Antigravity")), "Connected");

    // Connected here, then removed outside: back to "Connect" at the next refresh (a tab change too).
    click(button("Cursor"));
    std::filesystem::remove(configOf(MCPClientApp::cursor));
    controller->handleToolbarTabClick("com.tavorin.settings.General");
    controller->handleToolbarTabClick("com.tavorin.settings.AI & MCP");
    EXPECT_EQ(title(button("Cursor")), "Connect");
    EXPECT_EQ(view().mcpConnectionState().at(MCPClientApp::cursor), false);
}

TEST_F(McpTab, CopyPutsTheSameCommandOnTheClipboardAndSaysSoForASecondAndAHalf) {
    makeWindow();
    open();
    auto* copy = find<QPushButton>("copyMCPConfigButton");
    EXPECT_EQ(title(copy), "Copy MCP Config");
    click(copy);
    EXPECT_EQ(clipboard.toStdString(), recall::MCPClientInstaller::snippet("/opt/Tavorin/bin/tavorin"));
    const auto json = nlohmann::json::parse(clipboard.toStdString());
    EXPECT_EQ(json["mcpServers"]["tavorin"]["command"], "/opt/Tavorin/bin/tavorin");
    EXPECT_EQ(title(copy), "Copied");

    // A second copy before the first reset: the first reset already turns the title back.
    click(copy);
    ASSERT_EQ(delayed.size(), 2u);
    EXPECT_EQ(delayed[0].delay, std::chrono::milliseconds(1500));
    auto first = std::move(delayed.front().job);
    delayed.erase(delayed.begin());
    first();
    EXPECT_EQ(title(copy), "Copy MCP Config");
    runDelayed();
    EXPECT_EQ(title(copy), "Copy MCP Config");
}

}  // namespace
}  // namespace tavorin::testing
