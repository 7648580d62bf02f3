// Four more made-up windows for the demo: an editor, a lecture slide, an encyclopedia article and the
// product's web page. The demo vault recognises their text, so every displayed text is exact.

#include "showcase/ShowcaseViews.h"
#include "ui/Palette.h"

namespace tavorin::showcase {

namespace {

using ui::Palette;

const QString kEncyclopediaHost = QStringLiteral("en.wikipedia.org");
const QString kProductDomain = QStringLiteral("tavorin.app");

View fill(std::uint32_t rgb) { return ColorFill(hex(rgb)); }

View paragraph(const QString& text, qreal size, std::uint32_t color) {
    TextStyle style;
    style.font = FontSpec::system(size);
    style.color = hex(color);
    style.lineSpacing = 6;
    return Text(text, style);
}

// The framework's standard divider, a one-point line that stays visible on light and dark pages.
View divider() { return ColorFill(hex(0x8A919E, 0.4)).frame(std::nullopt, 1); }

View titleBar(DemoFrameKind kind) {
    const QString text = DemoSyntheticExtraFrameView::titleBarText(kind);
    View middle;
    if (kind == DemoFrameKind::cursorEditor || kind == DemoFrameKind::lectureSlide) {
        middle = Text(text, FontSpec::system(14, QFont::Medium), hex(0x9AA2B0)).tag(QStringLiteral("window.title"));
    } else {
        middle = HStack(VAlign::center, 6,
                        {
                            Symbol(symbolName("lock.fill"), 10.5, hex(0x7D8590)),
                            Text(text, FontSpec::system(13.5, QFont::Medium), hex(0xC9CDD4)),
                        })
                     .padding(Insets::horizontal(56))
                     .frame(std::nullopt, 28)
                     .background(Shape::roundedRect(7), white(0.07))
                     .tag(QStringLiteral("window.addressField"));
    }
    // The empty block is as wide as the buttons, so the title or the address sits in the middle.
    return HStack(VAlign::center, 8, {Empty().frame(12 * 3 + 12 * 0.7 * 2, 12), Spacer(), middle, Spacer(), WindowControls(12)})
        .padding(Insets::horizontal(18))
        .frame(std::nullopt, 44)
        .background(fill(0x161920))
        .tag(QStringLiteral("window.titleBar"));
}

View editor() {
    Views files = {Text(QStringLiteral("WORKSPACE"), FontSpec::system(11, QFont::DemiBold), hex(0x7D8590))};
    for (const char* name : {"Server", "WebhookRetry", "UpstreamClient", "ChunkStore", "Routes"}) {
        const bool open = QLatin1String(name) == QLatin1String("WebhookRetry");
        files.push_back(Text(QString::fromLatin1(name), FontSpec::system(14, open ? QFont::DemiBold : QFont::Normal),
                             open ? hex(0xF4F5F7) : hex(0x8A919E)));
    }
    files.push_back(Spacer());
    struct Line {
        const char* number;
        const char* code;
        std::uint32_t color;
    };
    static const Line lines[] = {
        {"28", "func handleUpstreamReset(status: Int) async throws {", 0x7FA6FF},
        {"29", "    guard status == 502 || status == 504 else { return }", 0xC9CDD4},
        {"30", "    // edge fra01 upstream timeout budget: 1420ms", 0x8A919E},
        {"31", "    let backoff = Duration.milliseconds(350)", 0xF4F5F7},
        {"32", "    try await Task.sleep(for: backoff)", 0xC9CDD4},
        {"33", "    try await dispatchWebhookRetry()", 0x7FA6FF},
        {"34", "}", 0x7FA6FF},
    };
    Views code;
    for (const Line& line : lines)
        code.push_back(DemoSyntheticExtraFrameView::demoCodeLine(QString::fromLatin1(line.number),
                                                                 QString::fromLatin1(line.code), hex(line.color)));
    code.push_back(Spacer());
    return HStack(VAlign::center, 0,
                  {
                      VStack(HAlign::leading, 12, files).padding(26).frame(240, std::nullopt, Alignment::leading()).background(fill(0x11141B)),
                      VStack(HAlign::leading, 14, code).padding(36).maxWidth(Alignment::leading()).background(fill(0x0D1016)),
                  });
}

View lectureSlide() {
    const auto line = [](const char* text) { return Text(QString::fromUtf8(text), FontSpec::system(21), hex(0xC9CDD4)); };
    return ZStack(Alignment::center(),
                  {
                      fill(0x10131A),
                      VStack(HAlign::leading, 24,
                             {
                                 Text(QStringLiteral("CS229   Lecture 4"), FontSpec::system(16, QFont::DemiBold), hex(0x7FA6FF)),
                                 Text(QStringLiteral("Stochastic Gradient Descent & Step Schedules"), FontSpec::system(36, QFont::DemiBold),
                                      hex(0xF4F5F7)),
                                 VStack(HAlign::leading, 14,
                                        {
                                            line("1. Update rule:  theta := theta - alpha * grad J(theta)"),
                                            line("2. Cosine decay stabilizes late-epoch loss variance"),
                                            line("3. Batch size 64 vs 256 throughput on M-series GPU"),
                                        }),
                                 Spacer(),
                             })
                          .padding(64)
                          .maxWidth(Alignment::leading()),
                  });
}

View encyclopediaArticle() {
    Views nav = {
        Text(QStringLiteral("WIKIPEDIA"), FontSpec::serif(13, QFont::Bold), hex(0x202122)),
        Text(QStringLiteral("The Free Encyclopedia"), FontSpec::system(10.5), hex(0x54595D)).padding(Insets{0, 0, 10, 0}),
        Text(QStringLiteral("Contents"), FontSpec::system(13, QFont::DemiBold), hex(0x202122)),
        divider(),
    };
    for (const char* entry : {"(Top)", "Overview", "Internal nodes", "Database indexes", "Algorithms", "In filesystems"}) {
        const QLatin1String name(entry);
        nav.push_back(Text(QString::fromLatin1(entry), FontSpec::system(13, name == QLatin1String("Overview") ? QFont::DemiBold : QFont::Normal),
                           name == QLatin1String("(Top)") ? hex(0x202122) : hex(0x3366CC)));
    }
    nav.push_back(Spacer());

    const View article = VStack(
        HAlign::leading, 14,
        {
            Text(QStringLiteral("B-tree"), FontSpec::serif(34), hex(0x101418)),
            fill(0xA2A9B1).frame(std::nullopt, 1),
            Text(QStringLiteral("From Wikipedia, the free encyclopedia"), FontSpec::system(13), hex(0x54595D)),
            paragraph(QStringLiteral("In computer science, a B-tree is a self-balancing tree data structure that maintains sorted data "
                                     "and allows searches, sequential access, insertions, and deletions in logarithmic time."),
                      16.5, 0x202122),
            paragraph(QStringLiteral("The B-tree generalizes the binary search tree, allowing for nodes with more than two children. "
                                     "Unlike other self-balancing binary search trees, the B-tree is well suited for storage systems "
                                     "that read and write relatively large blocks of data, such as databases and file systems."),
                      16.5, 0x202122),
            Text(QStringLiteral("Overview"), FontSpec::serif(24), hex(0x101418)).padding(Insets{8, 0, 0, 0}),
            fill(0xC8CCD1).frame(std::nullopt, 1),
            paragraph(QStringLiteral("In B-trees, internal (non-leaf) nodes can have a variable number of child nodes within some "
                                     "pre-defined range. When data is inserted or removed from a node, its number of child nodes "
                                     "changes to preserve balance."),
                      16, 0x202122),
            Spacer(),
        });

    using Demo = DemoSyntheticExtraFrameView;
    const View infobox =
        VStack(HAlign::leading, 10,
               {
                   Text(QStringLiteral("B-tree"), FontSpec::system(15, QFont::Bold), hex(0x101418))
                       .padding(Insets::vertical(6))
                       .maxWidth()
                       .background(fill(0xEAECF0)),
                   Text(QStringLiteral("Time complexity in big O notation"), FontSpec::system(12, QFont::DemiBold), hex(0x202122))
                       .padding(Insets{4, 0, 0, 0}),
                   Demo::wikiInfoRow("Space", "O(n)"),
                   Demo::wikiInfoRow("Search", "O(log n)"),
                   Demo::wikiInfoRow("Insert", "O(log n)"),
                   Demo::wikiInfoRow("Delete", "O(log n)"),
                   divider(),
                   Demo::wikiInfoRow("Invented", "1970"),
                   Demo::wikiInfoRow("Inventors", "Bayer, McCreight"),
                   Spacer(0),
               })
            .padding(14)
            .frame(248, 310, Alignment::top())
            .background(ColorFill(hex(0xFFFFFF)))
            .border(Shape::rectangle(), hex(0xA2A9B1), 1)
            .tag(QStringLiteral("wiki.infobox"))
            .padding(Insets{56, 0, 0, 0});

    return ZStack(Alignment::center(),
                  {
                      fill(0xF8F9FA),
                      HStack(VAlign::top, 36,
                             {
                                 VStack(HAlign::leading, 11, nav).frame(170, std::nullopt, Alignment::leading()),
                                 article.maxWidth(Alignment::leading()),
                                 infobox,
                             })
                          .padding(44),
                  });
}

View productPage() {
    TextStyle headline;
    headline.font = FontSpec::system(46, QFont::DemiBold);
    headline.color = Qt::white;
    headline.lineSpacing = 6;
    TextStyle sub;
    sub.font = FontSpec::system(19);
    sub.color = hex(0xA3AAB8);
    return ZStack(
        Alignment::center(),
        {
            fill(0x0B0D12),
            VStack(HAlign::leading, 24,
                   {
                       HStack(VAlign::center, 8,
                              {
                                  HStack(VAlign::center, 10,
                                         {ApertureMark(24, Qt::white),
                                          Text(QStringLiteral("Tavorin"), FontSpec::system(18, QFont::DemiBold), Qt::white)}),
                                  Spacer(),
                                  HStack(VAlign::center, 22,
                                         {Text(QStringLiteral("Privacy"), FontSpec::system(14, QFont::Medium), white(0.68)),
                                          Text(QStringLiteral("MCP"), FontSpec::system(14, QFont::Medium), white(0.68))}),
                              })
                           .padding(Insets{0, 0, 24, 0}),
                       Text(QStringLiteral("Everything you saw on your screen,\nback in one keystroke."), headline),
                       Text(QStringLiteral("Private local screen memory for Linux desktops. Instant top shelf, offline search, "
                                           "draggable desktop pins, and local MCP."),
                            sub)
                           .flexFrame(std::nullopt, 740, std::nullopt, std::nullopt, Alignment::leading()),
                       HStack(VAlign::center, 14,
                              {
                                  Text(QStringLiteral("Download for Linux"), FontSpec::system(16, QFont::DemiBold), Qt::white)
                                      .padding(Insets::horizontal(22))
                                      .frame(std::nullopt, 46)
                                      .background(Shape::capsule(), hex(0x3B7BFF)),
                                  Text(QStringLiteral("Free, local, no account"), FontSpec::system(14, QFont::Medium), hex(0x8A919E)),
                              })
                           .padding(Insets{8, 0, 0, 0}),
                       Spacer(),
                   })
                .padding(64),
        });
}

}  // namespace

QString DemoSyntheticExtraFrameView::titleBarText(DemoFrameKind kind) {
    switch (kind) {
        case DemoFrameKind::cursorEditor: return QStringLiteral("Cursor - WebhookRetry");
        case DemoFrameKind::lectureSlide: return QStringLiteral("Lecture 4: Gradient Descent.pdf - Document Viewer");
        case DemoFrameKind::wikipediaBTree: return kEncyclopediaHost + QStringLiteral("/wiki/B-tree");
        case DemoFrameKind::tavorinWebsite: return kProductDomain;
    }
    return {};
}

View DemoSyntheticExtraFrameView::body(DemoFrameKind kind) {
    View content;
    switch (kind) {
        case DemoFrameKind::cursorEditor: content = editor(); break;
        case DemoFrameKind::lectureSlide: content = lectureSlide(); break;
        case DemoFrameKind::wikipediaBTree: content = encyclopediaArticle(); break;
        case DemoFrameKind::tavorinWebsite: content = productPage(); break;
    }
    return VStack(HAlign::center, 0, {titleBar(kind), content.maxSize(Alignment::topLeading()).tag(QStringLiteral("window.content"))})
        .background(fill(0x0D1016));
}

View DemoSyntheticExtraFrameView::demoCodeLine(const QString& number, const QString& code, const QColor& color) {
    return HStack(VAlign::center, 20,
                  {
                      Text(number, FontSpec::mono(16), hex(0x565D6B)).frame(28, std::nullopt, Alignment::trailing()),
                      Text(code, FontSpec::mono(17), color),
                  });
}

View DemoSyntheticExtraFrameView::wikiInfoRow(const QString& label, const QString& value) {
    return HStack(VAlign::center, 8,
                  {
                      Text(label, FontSpec::system(12.5, QFont::DemiBold), hex(0x202122)),
                      Spacer(),
                      Text(value, FontSpec::mono(12.5), hex(0x101418)),
                  });
}

}  // namespace tavorin::showcase
