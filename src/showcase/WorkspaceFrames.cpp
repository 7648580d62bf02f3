// The made-up application windows that stand in for captured frames. Their texts become the frames'
// recognised text (the terminal's always), so every text here is exact.

#include "showcase/ShowcaseViews.h"
#include "ui/Palette.h"

namespace tavorin::showcase {

namespace {

using ui::Palette;

const QString kLoopbackHost = QStringLiteral("localhost");

View fill(std::uint32_t rgb) { return ColorFill(hex(rgb)); }

// The window: a title bar with the window buttons at its right end, a hairline, and the content below
// anchored top left.
View windowChrome(const QString& title, View content) {
    const View titleBar = HStack(VAlign::center, 8,
                                 {
                                     // Balances the buttons, so the title sits near the middle.
                                     Empty().frame(48, 11),
                                     Spacer(),
                                     Text(title, FontSpec::system(13, QFont::Medium), hex(0x9AA2B1)).tag(QStringLiteral("window.title")),
                                     Spacer(),
                                     WindowControls(11),
                                 })
                              .padding(Insets::horizontal(18))
                              .frame(std::nullopt, 40)
                              .background(fill(0x171B23))
                              .tag(QStringLiteral("window.titleBar"));
    return ZStack(Alignment::center(),
                  {
                      fill(0x101319),
                      VStack(HAlign::center, 0,
                             {
                                 titleBar,
                                 ColorFill(white(0.06)).frame(std::nullopt, 1).tag(QStringLiteral("window.separator")),
                                 content.maxSize(Alignment::topLeading()).tag(QStringLiteral("window.content")),
                             }),
                  });
}

View terminalBody() {
    struct Line {
        QString text;
        std::uint32_t color;
    };
    const std::vector<Line> lines = {
        {QStringLiteral("$ npm run dev"), 0x7FA6FF},
        {QStringLiteral("ready on http://%1:3000   (env: .env.local)").arg(kLoopbackHost), 0xE6E8EC},
        {QStringLiteral("POST /v1/documents/sync -> 502 Bad Gateway"), 0xF4F5F7},
        {QStringLiteral("webhook timeout after 1400ms retrying upstream"), 0xF4F5F7},
        {sampleKeyLine(), 0xC9CDD4},
        {QStringLiteral("Retrying upstream connection in 2s..."), 0x8A919E},
        {QStringLiteral("exit status 1"), 0x8A919E},
    };
    Views rows;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        View row = Text(lines[i].text, FontSpec::mono(21), hex(lines[i].color));
        if (i == 4) row = row.tag(kTagTerminalKeyLine);
        rows.push_back(row);
    }
    rows.push_back(Spacer());
    return VStack(HAlign::leading, 18, rows).padding(Insets{84, 96, 0, 96});
}

View requestLogsBody() {
    Views sidebar = {Text(QStringLiteral("Services"), FontSpec::system(16, QFont::DemiBold), Palette::textPrimary())};
    for (const char* item : {"Overview", "Tail Logs", "Deployments", "Env Vars", "Routes"}) {
        const bool selected = QLatin1String(item) == QLatin1String("Tail Logs");
        sidebar.push_back(Text(QString::fromLatin1(item), FontSpec::system(15, selected ? QFont::DemiBold : QFont::Normal),
                               selected ? Palette::signal() : Palette::textTertiary()));
    }
    sidebar.push_back(Spacer());

    using Row = SyntheticWorkspaceFrameView;
    const View panel = VStack(HAlign::leading, 14,
                              {
                                  Row::logRow("11:11:02.418", "GET /v1/health", "200 OK   8 ms", false),
                                  Row::logRow("11:11:04.902", "webhook timeout at edge fra01 502 upstream reset",
                                              "502 ERR  1420 ms", true),
                                  Row::logRow("11:11:06.114", "POST /v1/documents/index", "200 OK   19 ms", false),
                                  Row::logRow("11:11:09.205", "GET /v1/status", "200 OK   6 ms", false),
                              })
                           .padding(22)
                           .background(Shape::roundedRect(14), hex(0x161B24));
    return HStack(VAlign::center, 0,
                  {
                      VStack(HAlign::leading, 16, sidebar).padding(28).frame(240, std::nullopt, Alignment::leading()).background(fill(0x13171F)),
                      VStack(HAlign::leading, 18,
                             {
                                 Text(QStringLiteral("search-api   Request Logs"), FontSpec::system(22, QFont::DemiBold), Palette::textPrimary()),
                                 panel,
                                 Spacer(),
                             })
                          .padding(36),
                  });
}

View designBody() {
    const View sheet = ShapeView(Shape::roundedRect(18), hex(0x1A1F29))
                           .frame(440, 280)
                           .overlay(VStack(HAlign::center, 14,
                                           {
                                               ApertureMark(72, hex(0xF4F5F7)),
                                               Text(QStringLiteral("64u Grid   3.5u Stroke   14x6u Aperture"),
                                                    FontSpec::system(14, QFont::Medium), hex(0x8A919E)),
                                           }))
                           .border(Shape::roundedRect(18), hex(0x7FA6FF, 0.45), 1.5);
    using Row = SyntheticWorkspaceFrameView;
    const View tokens = VStack(HAlign::leading, 16,
                               {
                                   Row::tokenRow("Obsidian", "#0B0D10", hex(0x0B0D10)),
                                   Row::tokenRow("Graphite", "#15181E", hex(0x15181E)),
                                   Row::tokenRow("Elevated", "#1E222B", hex(0x1E222B)),
                                   Row::tokenRow("Signal", "#7FA6FF", hex(0x7FA6FF)),
                               })
                            .padding(26)
                            .background(Shape::roundedRect(18), hex(0x161A22));
    return ZStack(Alignment::center(),
                  {
                      fill(0x12151C),
                      VStack(HAlign::center, 28,
                             {
                                 Text(QStringLiteral("Top Shelf Geometry   16:10 Contact Sheet"), FontSpec::system(20, QFont::DemiBold),
                                      hex(0xE6E8EC)),
                                 HStack(VAlign::center, 24, {sheet, tokens}),
                             }),
                  });
}

View editorBody() {
    Views tree = {Text(QStringLiteral("TAVORIN CORE"), FontSpec::system(11, QFont::DemiBold), hex(0x7D8590))};
    for (const char* file : {"VaultCrypto", "HEVCChunkStore", "VaultDatabase", "LumaTileDeduplicator", "AdaptiveCaptureEngine", "MCPServer"}) {
        const bool open = QLatin1String(file) == QLatin1String("HEVCChunkStore");
        TextStyle style;
        style.font = FontSpec::system(13.5, open ? QFont::DemiBold : QFont::Normal);
        style.color = open ? Palette::textPrimary() : Palette::textTertiary();
        style.lineLimit = 1;
        tree.push_back(Text(QString::fromLatin1(file), style));
    }
    tree.push_back(Spacer());

    struct Line {
        const char* number;
        const char* code;
        std::uint32_t color;
    };
    static const Line lines[] = {
        {"14", "public actor HEVCChunkStore {", 0x7FA6FF},
        {"15", "    static let magic = Data(\"TAVCHNK1\".utf8)", 0xC9CDD4},
        {"16", "    func appendFrame(_ cgImage: CGImage) throws -> ChunkLocation {", 0xF4F5F7},
        {"17", "        let compressed = try encodeHEVCKeyFrame(cgImage)", 0xC9CDD4},
        {"18", "        let sealed = try VaultCrypto.seal(compressed, key: chunkKey)", 0x7FA6FF},
        {"19", "        // webhook timeout retry budget 250ms", 0x8A919E},
        {"20", "        return try writeEncryptedRecord(sealed)", 0xC9CDD4},
        {"21", "    }", 0xF4F5F7},
        {"22", "}", 0x7FA6FF},
    };
    Views code;
    for (const Line& line : lines)
        code.push_back(SyntheticWorkspaceFrameView::codeLine(QString::fromLatin1(line.number), QString::fromLatin1(line.code),
                                                             hex(line.color)));
    code.push_back(Spacer());
    return HStack(VAlign::center, 0,
                  {
                      VStack(HAlign::leading, 12, tree).padding(26).frame(296, std::nullopt, Alignment::leading()).background(fill(0x13161D)),
                      VStack(HAlign::leading, 14, code).padding(36).maxWidth(Alignment::leading()),
                  });
}

}  // namespace

QString sampleKeyLine() {
    return QStringLiteral("OPENAI_API_KEY=") + QString::fromLatin1(kSampleKeyPrefix.data(), kSampleKeyPrefix.size()) +
           QString::fromLatin1(kSampleKey.data(), kSampleKey.size());
}

QString SyntheticWorkspaceFrameView::windowTitle(FrameKind kind) {
    switch (kind) {
        case FrameKind::antigravity: return QStringLiteral("HEVCChunkStore - Tavorin");
        case FrameKind::figma: return QStringLiteral("Tavorin for Linux - Top Shelf Geometry");
        case FrameKind::browserWebhook: return kLoopbackHost + QStringLiteral(":8787 - Request Logs");
        case FrameKind::terminalSecret: return QStringLiteral("zsh - local-dev");
    }
    return {};
}

View SyntheticWorkspaceFrameView::contentBody(FrameKind kind) {
    switch (kind) {
        case FrameKind::antigravity: return editorBody();
        case FrameKind::figma: return designBody();
        case FrameKind::browserWebhook: return requestLogsBody();
        case FrameKind::terminalSecret: return terminalBody();
    }
    return Empty();
}

View SyntheticWorkspaceFrameView::body(FrameKind kind) { return windowChrome(windowTitle(kind), contentBody(kind)); }

View SyntheticWorkspaceFrameView::logRow(const QString& time, const QString& message, const QString& status, bool highlight) {
    return HStack(VAlign::center, 16,
                  {
                      Text(time, FontSpec::mono(15), Palette::textTertiary()),
                      Text(message, FontSpec::mono(16, highlight ? QFont::DemiBold : QFont::Normal),
                           highlight ? Palette::textPrimary() : Palette::textSecondary()),
                      Spacer(),
                      Text(status, FontSpec::mono(14, QFont::Medium), highlight ? Palette::signal() : Palette::textTertiary()),
                  })
        .padding(Insets::symmetric(14, 10))
        .background(Shape::roundedRect(8), highlight ? hex(0x7FA6FF, 0.14) : QColor(Qt::transparent))
        .tag(highlight ? QStringLiteral("logRow.highlighted") : QStringLiteral("logRow"));
}

View SyntheticWorkspaceFrameView::tokenRow(const QString& name, const QString& hexText, const QColor& swatch) {
    return HStack(VAlign::center, 12,
                  {
                      ShapeView(Shape::roundedRect(6), swatch).frame(28, 28).border(Shape::roundedRect(6), white(0.14), 1),
                      Text(name, FontSpec::system(15, QFont::Medium), Palette::textPrimary()),
                      Spacer(),
                      Text(hexText, FontSpec::mono(14), Palette::textTertiary()),
                  })
        .frame(240, std::nullopt);
}

View SyntheticWorkspaceFrameView::codeLine(const QString& number, const QString& code, const QColor& color) {
    return HStack(VAlign::center, 22,
                  {
                      Text(number, FontSpec::mono(16), hex(0x565D6B)).frame(28, std::nullopt, Alignment::trailing()),
                      Text(code, FontSpec::mono(17), color),
                  });
}

}  // namespace tavorin::showcase
