// The "AI & MCP" tab: one button per supported coding agent writes that agent's configuration so it
// starts `tavorin --mcp`; any other client gets the configuration snippet on the clipboard.

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "recall/MCPClientInstaller.h"
#include "settings/FormWidgets.h"
#include "settings/SettingsWindowView.h"
#include "ui/Widgets.h"

namespace tavorin::settings {

namespace {
QString qstr(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }
}  // namespace

QWidget* SettingsWindowView::buildMcpTab() {
    auto* page = new FormPage;
    page->setObjectName(QStringLiteral("mcpTab"));

    auto* intro = new FormSection(QString());
    {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 8, 0, 8);
        layout->setSpacing(12);
        layout->addWidget(new ui::ApertureMarkWidget(26, palette().color(QPalette::WindowText)));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        QLabel* headline = plainLabel(QStringLiteral("Connect your coding tools"));
        makeHeadline(headline);
        QLabel* caption = plainLabel(QStringLiteral("Let Cursor, Claude, and Antigravity search what you saw locally."));
        makeCaption(caption);
        makeSecondary(caption);
        caption->setWordWrap(true);
        texts->addWidget(headline);
        texts->addWidget(caption);
        layout->addLayout(texts, 1);
        intro->addRow(row);
    }
    page->addSection(intro);

    auto* clients = new FormSection(QStringLiteral("MCP Clients"));
    for (recall::MCPClientApp client : recall::allMCPClientApps) {
        auto* button = formButton(QStringLiteral("Connect"), true, true);
        button->setObjectName(QStringLiteral("connect:") + qstr(recall::toString(client)));
        mcp_.buttons[client] = button;
        clients->addRow(labelledRow(qstr(recall::toString(client)), button));
        connect(button, &QPushButton::clicked, this, [this, client] { installMCP(client); });
    }
    mcp_.notice = plainLabel(QString());
    mcp_.notice->setObjectName(QStringLiteral("mcpStatusNotice"));
    mcp_.notice->setWordWrap(true);
    makeCaption(mcp_.notice);
    {
        QPalette pal = mcp_.notice->palette();
        pal.setColor(QPalette::WindowText, pal.color(QPalette::Highlight));
        mcp_.notice->setPalette(pal);
    }
    clients->addRow(mcp_.notice);
    page->addSection(clients);

    auto* other = new FormSection(QStringLiteral("Other MCP Clients"));
    mcp_.copy = formButton(QStringLiteral("Copy MCP Config"), true, false);
    mcp_.copy->setObjectName(QStringLiteral("copyMCPConfigButton"));
    other->addRow(labelledRow(QStringLiteral("Manual configuration"), mcp_.copy));
    connect(mcp_.copy, &QPushButton::clicked, this, [this] { copyMCPConfig(); });
    page->addSection(other);
    return page;
}

void SettingsWindowView::syncMcp() {
    if (!mcp_.notice) return;
    for (const auto& [client, button] : mcp_.buttons) {
        const auto it = mcpConnectionState_.find(client);
        const bool connected = it != mcpConnectionState_.end() && it->second;
        setButtonTitle(button, connected ? QStringLiteral("Connected") : QStringLiteral("Connect"));
        setProminent(button, !connected);
    }
    // The notice row (and its separator) only while there is a notice.
    mcp_.notice->setText(mcpStatusNotice_ ? QString::fromStdString(*mcpStatusNotice_) : QString());
    mcp_.notice->setVisible(mcpStatusNotice_.has_value());
    setButtonTitle(mcp_.copy, copiedMCPSnippet_ ? QStringLiteral("Copied") : QStringLiteral("Copy MCP Config"));
}

void SettingsWindowView::installMCP(recall::MCPClientApp client) {
    try {
        recall::MCPClientInstaller::install(client, services_.mcpExecutablePath(), std::nullopt,
                                            services_.homeDirectory());
        mcpConnectionState_[client] = true;
        mcpStatusNotice_ = "Connected to " + std::string(recall::toString(client)) + ".";
    } catch (const std::exception& error) {
        mcpStatusNotice_ = error.what();
    }
    syncMcp();
}

void SettingsWindowView::copyMCPConfig() {
    const std::string snippet = recall::MCPClientInstaller::snippet(services_.mcpExecutablePath());
    if (services_.copyToClipboard) services_.copyToClipboard(QString::fromStdString(snippet));
    copiedMCPSnippet_ = true;
    syncMcp();
    QPointer<SettingsWindowView> self(this);
    services_.after(kCopiedFeedback, [self] {
        if (!self) return;
        self->copiedMCPSnippet_ = false;
        self->syncMcp();
    });
}

}  // namespace tavorin::settings
