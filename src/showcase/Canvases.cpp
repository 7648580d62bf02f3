// The five showcase pictures. Each is a pure function of the records and pictures it is given; lists are
// read only as far as they reach, so a short list draws fewer cards or rows instead of reading past its
// end.

#include <QStringList>

#include "showcase/ShowcaseViews.h"
#include "ui/Palette.h"
#include "ui/Shapes.h"
#include "ui/Typography.h"
#include "ui/Vocabulary.h"

namespace tavorin::showcase {

namespace {

using ui::KeyNames;
using ui::Palette;
using ui::TypeScale;
using ui::Words;
using vault::FrameRecord;

QString q(const std::string& s) { return QString::fromStdString(s); }

QImage imageFor(const ImagesByID& images, const FrameRecord* record) {
    if (!record) return {};
    const auto it = images.find(record->id);
    return it != images.end() ? it->second : QImage();
}

const FrameRecord* at(const std::vector<FrameRecord>& records, std::size_t i) {
    return i < records.size() ? &records[i] : nullptr;
}

View oneLine(const QString& text, const FontSpec& font, const QColor& color) {
    TextStyle style;
    style.font = font;
    style.color = color;
    style.lineLimit = 1;
    return Text(text, style);
}

View hairline(bool vertical) {
    return vertical ? ColorFill(Palette::hairlineFaint()).frame(0.5, std::nullopt)
                    : ColorFill(Palette::hairlineFaint()).frame(std::nullopt, 0.5);
}

View capsulePill(const View& content, qreal height, qreal inset, const QColor& fill) {
    return content.padding(Insets::horizontal(inset)).frame(std::nullopt, height).background(Shape::capsule(), fill);
}

}  // namespace

View brandLockup(qreal markSize, qreal textSize, qreal spacing) {
    return HStack(VAlign::center, spacing,
                  {
                      ApertureMark(markSize, Palette::textPrimary()),
                      Text(QStringLiteral("Tavorin"), FontSpec::system(textSize, QFont::Medium), Palette::textSecondary()),
                  })
        .tag(QStringLiteral("brandLockup"));
}

// ---- Hero: the notch shelf ------------------------------------------------------------------------------

namespace {

View heroCard(const FrameRecord& record, std::size_t position, const ImagesByID& images) {
    static const char* times[] = {"2m ago", "9m ago", "19m ago", "35m ago"};
    const bool first = position == 0;
    const QImage image = imageFor(images, &record);
    const View pin = capsulePill(HStack(VAlign::center, 4,
                                        {Symbol(symbolName("pin"), 11, Palette::obsidian()),
                                         Text(Words::pin(), FontSpec::system(TypeScale::footnote, QFont::DemiBold), Palette::obsidian())}),
                                 22, 9, Palette::signal());
    const View copy = capsulePill(HStack(VAlign::center, 4,
                                         {Symbol(symbolName("doc.on.doc"), 11, Palette::textPrimary()),
                                          Text(Words::copy(), FontSpec::system(TypeScale::footnote, QFont::Medium), Palette::textPrimary())}),
                                  22, 9, white(0.14));
    const View thumbnail =
        ZStack(Alignment::bottom(),
               {
                   ShapeView(Shape::roundedRect(10), Palette::graphite()),
                   image.isNull() ? Empty() : ImageView(image).clipShape(Shape::roundedRect(10)),
                   first ? HStack(VAlign::center, 6, {pin, copy})
                               .padding(4)
                               .background(Shape::capsule(), ui::withOpacity(Palette::graphite(), 0.88))
                               .padding(Insets{0, 0, 7, 0})
                               .tag(QStringLiteral("hero.actionBar"))
                         : Empty(),
               })
            .frame(184, 115)
            .border(Shape::roundedRect(10), first ? ui::withOpacity(Palette::signal(), 0.85) : white(0.08), first ? 1.5 : 0.5);
    return VStack(HAlign::leading, 6,
                  {
                      thumbnail,
                      HStack(VAlign::center, 5,
                             {
                                 oneLine(q(record.appName), FontSpec::system(TypeScale::subheadline, QFont::Medium), Palette::textPrimary()),
                                 Spacer(),
                                 Text(QString::fromLatin1(times[std::min<std::size_t>(position, 3)]),
                                      FontSpec::system(TypeScale::footnote).withMonospacedDigits(), Palette::textTertiary()),
                             }),
                  })
        .frame(184, std::nullopt)
        .tag(QStringLiteral("hero.card.%1").arg(position));
}

}  // namespace

View HeroShelfShowcaseCanvas(const std::vector<FrameRecord>& records, const ImagesByID& imagesByID) {
    const QImage window = imageFor(imagesByID, at(records, 3));
    const View background = VStack(HAlign::center, 0,
                                   {
                                       Spacer().frame(std::nullopt, 248),
                                       window.isNull() ? Empty()
                                                       : ImageView(window)
                                                             .clipShape(Shape::roundedRect(16))
                                                             .border(Shape::roundedRect(16), white(0.09), 1)
                                                             .shadow(black(0.55), 28, 0, 14)
                                                             .tag(QStringLiteral("hero.backgroundWindow"))
                                                             .padding(Insets::horizontal(74))
                                                             .opacity(0.74),
                                       Spacer(0),
                                   });
    const View lensDot = ShapeView(Shape::circle(), hex(0x161922))
                             .frame(8, 8)
                             .overlay(ShapeView(Shape::circle(), hex(0x3A588F, 0.65)).frame(3, 3));
    const View search = Symbol(symbolName("magnifyingglass"), 11.5, Palette::textSecondary())
                            .frame(24, 24)
                            .background(Shape::circle(), white(0.09));
    const View topBar = HStack(VAlign::center, 8, {brandLockup(13, 11.5, 6), Spacer(), lensDot, Spacer(), search})
                            .padding(Insets::horizontal(18))
                            .frame(std::nullopt, 34);
    Views cards;
    for (std::size_t i = 0; i < records.size(); ++i) cards.push_back(heroCard(records[i], i, imagesByID));
    const View shelf = VStack(HAlign::center, 0,
                              {topBar, HStack(VAlign::center, 12, cards).padding(Insets{0, 18, 16, 18})})
                           .frame(808, std::nullopt)
                           .background(Shape::corners(0, 0, 22, 22), Qt::black)
                           .shadow(black(0.65), 34, 0, 18)
                           .tag(QStringLiteral("hero.shelf"));
    const View topShelf = HStack(VAlign::top, 0,
                              {shoulder(ui::ShelfShoulderSide::left, 16), shelf, shoulder(ui::ShelfShoulderSide::right, 16)})
                           .tag(QStringLiteral("hero.notch"));
    return ZStack(Alignment::top(),
                  {DesktopBackdrop(), background, DesktopTopBar(QStringLiteral("Antigravity"), true), topShelf});
}

// ---- Recall timeline ------------------------------------------------------------------------------------

QRectF recallHighlightRect(const QSizeF& fitted, const vault::OCRLineBox& box) {
    const qreal W = fitted.width(), H = fitted.height();
    const qreal mx = std::max(W * 0.008, 4.0);
    const qreal my = std::max(H * 0.008, 3.0);
    const qreal w = W * box.width + 2 * mx;
    const qreal h = H * box.height + 2 * my;
    const QPointF centre(box.x * W - mx + w / 2, box.y * H - my + h / 2);
    return {centre.x() - w / 2, centre.y() - h / 2, w, h};
}

namespace {

View footerPill(const QString& title, const QString& shortcut, bool primary) {
    const QColor ink = primary ? Palette::obsidian() : Palette::textPrimary();
    return capsulePill(HStack(VAlign::center, 6,
                              {
                                  Text(title, FontSpec::system(TypeScale::callout, primary ? QFont::DemiBold : QFont::Medium), ink),
                                  Text(shortcut, FontSpec::system(TypeScale::footnote, QFont::Medium), ui::withOpacity(ink, primary ? 0.72 : 0.6)),
                              }),
                       28, 12, primary ? Palette::signal() : white(0.08))
        .tag(QStringLiteral("recall.pill.") + title);
}

View matchRow(const FrameRecord& record, std::size_t position, const ImagesByID& images) {
    static const char* snippets[] = {"webhook timeout after 1400ms", "webhook timeout at edge fra01", "webhook timeout retry budget"};
    static const char* clocks[] = {"11:18", "11:11", "10:45"};
    const QImage image = imageFor(images, &record);
    TextStyle snippet;
    snippet.font = FontSpec::system(TypeScale::body, QFont::Medium);
    snippet.color = Palette::textPrimary();
    snippet.lineLimit = 2;
    const bool first = position == 0;
    View row = HStack(VAlign::center, 10,
                      {
                          image.isNull() ? Empty() : ImageView(image).frame(78, 50).clipShape(Shape::roundedRect(6)),
                          VStack(HAlign::leading, 3,
                                 {
                                     Text(QString::fromLatin1(snippets[position]), snippet),
                                     HStack(VAlign::center, 8,
                                            {
                                                Text(q(record.appName), FontSpec::system(TypeScale::footnote), Palette::textTertiary()),
                                                Spacer(),
                                                Text(QString::fromLatin1(clocks[position]), FontSpec::system(TypeScale::footnote).withMonospacedDigits(),
                                                     Palette::textTertiary()),
                                            }),
                                 }),
                      })
                   .padding(9)
                   .background(Shape::roundedRect(10), first ? white(0.08) : QColor(Qt::transparent));
    if (first) row = row.border(Shape::roundedRect(10), ui::withOpacity(Palette::signal(), 0.5), 1);
    return row.tag(QStringLiteral("recall.row.%1").arg(position));
}

}  // namespace

View RecallTimelineShowcaseCanvas(const std::vector<FrameRecord>& records, const ImagesByID& imagesByID,
                                  const vault::OCRLineBox& highlightedBox) {
    const View header = HStack(VAlign::center, 12,
                               {
                                   Symbol(symbolName("magnifyingglass"), 16, Palette::signal()),
                                   Text(QStringLiteral("webhook timeout"), FontSpec::system(17), Palette::textPrimary()),
                                   Spacer(),
                                   Text(QStringLiteral("3 matches   4 ms"), FontSpec::system(TypeScale::callout, QFont::Medium).withMonospacedDigits(),
                                        Palette::textTertiary()),
                                   Symbol(symbolName("xmark.circle.fill"), 14, Palette::textTertiary()),
                               })
                            .padding(Insets::horizontal(20))
                            .frame(std::nullopt, 54);

    const QImage previewImage = imageFor(imagesByID, at(records, 0));
    const vault::OCRLineBox box = highlightedBox;
    const View preview =
        ZStack(Alignment::center(),
               {
                   ShapeView(Shape::roundedRect(12), Palette::obsidian()),
                   previewImage.isNull()
                       ? Empty()
                       : ImageView(previewImage)
                             .overlay(GeometryReader([box](const QSizeF& fitted) {
                                 const QRectF r = recallHighlightRect(fitted, box);
                                 return ShapeView(Shape::roundedRect(4), Palette::matchHighlight())
                                     .border(Shape::roundedRect(4), Palette::signal(), 1.5)
                                     .frame(r.width(), r.height())
                                     .tag(QStringLiteral("recall.highlight"))
                                     .padding(Insets{r.top(), r.left(), 0, 0});
                             }))
                             .tag(QStringLiteral("recall.previewImage"))
                             .clipShape(Shape::roundedRect(12)),
               })
            .maxSize()
            .tag(QStringLiteral("recall.preview"));

    Views matches = {Text(Words::matches(), FontSpec::system(TypeScale::subheadline, QFont::DemiBold), Palette::textTertiary())
                         .padding(Insets::horizontal(8))};
    for (std::size_t i = 0; i < std::min<std::size_t>(records.size(), 3); ++i) matches.push_back(matchRow(records[i], i, imagesByID));
    matches.push_back(Spacer(0));

    Views bars;
    static constexpr qreal baseHeights[14] = {4, 7, 11, 16, 22, 13, 8, 19, 25, 14, 9, 17, 24, 12};
    for (int i = 0; i < 72; ++i) {
        const bool match = i == 44 || i == 56 || i == 63;
        const qreal base = baseHeights[i % 14];
        bars.push_back(ShapeView(Shape::roundedRect(1.5), match ? Palette::signal() : white(0.16))
                           .frame(std::nullopt, match ? std::max<qreal>(base, 24) : base)
                           .tag(match ? QStringLiteral("recall.bar.match") : QStringLiteral("recall.bar")));
    }
    const auto clock = [](const char* text, const QColor& color) {
        return Text(QString::fromLatin1(text), FontSpec::system(TypeScale::caption).withMonospacedDigits(), color);
    };
    const View scrubber =
        VStack(HAlign::center, 6,
               {
                   ZStack(Alignment::leading(),
                          {
                              HStack(VAlign::bottom, 3, bars).frame(std::nullopt, 28, Alignment::bottom()).tag(QStringLiteral("recall.bars")),
                              ShapeView(Shape::roundedRect(1), Palette::textPrimary()).frame(2, 34).tag(QStringLiteral("recall.playhead")).offset(782, 0),
                          }),
                   HStack(VAlign::center, 8,
                          {clock("09:00", Palette::textTertiary()), Spacer(), clock("10:00", Palette::textTertiary()), Spacer(),
                           clock("11:00", Palette::textTertiary()), Spacer(), clock("Now", Palette::textPrimary())}),
               })
            .padding(Insets::symmetric(20, 8));

    const View footer =
        HStack(VAlign::center, 12,
               {
                   HStack(VAlign::center, 8,
                          {
                              Text(QStringLiteral("Terminal"), FontSpec::system(TypeScale::body, QFont::DemiBold), Palette::textPrimary()),
                              Text(QStringLiteral("zsh: deploy-staging"), FontSpec::system(TypeScale::callout), Palette::textTertiary()),
                              capsulePill(HStack(VAlign::center, 4,
                                                 {Symbol(symbolName("lock.fill"), 10, Palette::signal()),
                                                  Text(Words::keyHidden(), FontSpec::system(TypeScale::footnote, QFont::Medium), Palette::signal())}),
                                          22, 8, Palette::matchHighlightSoft())
                                  .tag(QStringLiteral("recall.keyChip")),
                          }),
                   Spacer(),
                   HStack(VAlign::center, 8,
                          {footerPill(Words::copyText(), KeyNames::copy(), false),
                           footerPill(QStringLiteral("Pin to Screen"), KeyNames::pin(), true)}),
               })
            .padding(Insets::horizontal(18))
            .frame(std::nullopt, 48);

    const View panel = VStack(HAlign::center, 0,
                              {
                                  header,
                                  hairline(false),
                                  HStack(VAlign::center, 16, {preview, VStack(HAlign::leading, 8, matches).frame(288, std::nullopt)})
                                      .padding(Insets{14, 18, 10, 18}),
                                  scrubber.tag(QStringLiteral("recall.scrubber")),
                                  hairline(false),
                                  footer,
                              })
                           .frame(944, 632)
                           .background(Shape::roundedRect(18), hex(0x161920, 0.9))
                           .border(Shape::roundedRect(18), Palette::hairline(), 1)
                           .shadow(black(0.6), 42, 0, 20)
                           .tag(QStringLiteral("recall.panel"));
    return ZStack(Alignment::center(), {DesktopBackdrop(), panel});
}

// ---- Desktop search under the notch ---------------------------------------------------------------------

View DesktopSearchShowcaseCanvas(const std::vector<FrameRecord>& records, const ImagesByID& imagesByID) {
    const View topShelf =
        HStack(VAlign::top, 0,
               {
                   shoulder(ui::ShelfShoulderSide::left, 14),
                   brandLockup(12, 11, 8).frame(210, 32).background(Shape::corners(0, 0, 14, 14), Qt::black).tag(QStringLiteral("spotlight.notchBody")),
                   shoulder(ui::ShelfShoulderSide::right, 14),
               })
            .tag(QStringLiteral("spotlight.notch"));

    const View searchBar =
        HStack(VAlign::center, 12,
               {
                   Symbol(symbolName("magnifyingglass"), 20, Palette::textTertiary()),
                   Text(QStringLiteral("Cloudflare Worker Logs"), FontSpec::system(20), Palette::textPrimary()),
                   Spacer(),
                   Text(QStringLiteral("Super"), FontSpec::system(12, QFont::Medium), Palette::textTertiary())
                       .padding(Insets::horizontal(8))
                       .frame(std::nullopt, 24)
                       .background(Shape::roundedRect(6), white(0.07)),
               })
            .padding(Insets::horizontal(20))
            .frame(std::nullopt, 58);

    TextStyle section;
    section.font = FontSpec::system(10.5, QFont::DemiBold);
    section.color = Palette::textTertiary();
    section.tracking = 0.6;
    Views results = {Text(QStringLiteral("TAVORIN VOZEDI ZAVEVAV"), section).padding(Insets{10, 10, 0, 10})};
    for (std::size_t p = 0; p < std::min<std::size_t>(records.size(), 3); ++p) {
        const FrameRecord& record = records[p];
        const bool selected = p == 1;
        results.push_back(
            HStack(VAlign::center, 10,
                   {
                       ZStack(Alignment::center(),
                              {ShapeView(Shape::roundedRect(6), Palette::elevated()).frame(26, 26),
                               ApertureMark(15, selected ? Palette::signal() : Palette::textPrimary())}),
                       VStack(HAlign::leading, 1,
                              {oneLine(q(record.windowTitle), FontSpec::system(12.5, QFont::Medium), Palette::textPrimary()),
                               Text(q(record.appName), FontSpec::system(TypeScale::footnote), Palette::textTertiary())}),
                       Spacer(),
                   })
                .padding(Insets::symmetric(10, 7))
                .background(Shape::roundedRect(8), selected ? Palette::matchHighlightSoft() : QColor(Qt::transparent))
                .tag(QStringLiteral("spotlight.row.%1").arg(p)));
    }
    results.push_back(Spacer());

    const QImage previewImage = imageFor(imagesByID, at(records, 1));
    const View previewPane =
        VStack(HAlign::leading, 12,
               {
                   previewImage.isNull() ? Empty()
                                         : ImageView(previewImage)
                                               .clipShape(Shape::roundedRect(10))
                                               .border(Shape::roundedRect(10), white(0.09), 0.5)
                                               .tag(QStringLiteral("spotlight.previewImage")),
                   VStack(HAlign::leading, 4,
                          {Text(QStringLiteral("Firefox: Cloudflare Worker Logs"), FontSpec::system(14, QFont::DemiBold), Palette::textPrimary()),
                           Text(QStringLiteral("Firefox, Today at 11:11"), FontSpec::system(11.5), Palette::textTertiary())}),
                   Spacer(),
               })
            .padding(18)
            .maxWidth(Alignment::leading())
            .tag(QStringLiteral("spotlight.preview"));

    const View window = VStack(HAlign::center, 0,
                               {
                                   searchBar,
                                   hairline(false),
                                   HStack(VAlign::center, 0,
                                          {VStack(HAlign::leading, 6, results).padding(Insets::horizontal(10)).frame(310, std::nullopt),
                                           hairline(true), previewPane}),
                               })
                            .frame(780, 420)
                            .background(Shape::roundedRect(18), hex(0x181B22, 0.92))
                            .border(Shape::roundedRect(18), Palette::hairline(), 1)
                            .shadow(black(0.6), 40, 0, 20)
                            .tag(QStringLiteral("spotlight.window"))
                            .padding(Insets{118, 0, 0, 0});
    return ZStack(Alignment::top(), {DesktopBackdrop(), DesktopTopBar(QStringLiteral("Files"), false), topShelf, window});
}

// ---- A frame pinned to the desktop ----------------------------------------------------------------------

View PinnedFrameShowcaseCanvas(const QImage& backgroundImage, const FrameRecord& /*pinnedRecord*/, const QImage& pinnedImage) {
    const View backgroundFrame = ImageView(backgroundImage, ContentMode::fill)
                                     .frame(1040, 680)
                                     .clipped()
                                     .overlay(ColorFill(black(0.28)))
                                     .tag(QStringLiteral("pinned.background"));
    const View highlight = GeometryReader([](const QSizeF& s) {
        const qreal w = 0.315 * s.width(), h = 0.048 * s.height();
        return ShapeView(Shape::roundedRect(4), Palette::matchHighlight())
            .border(Shape::roundedRect(4), ui::withOpacity(Palette::signal(), 0.85), 1)
            .frame(w, h)
            .tag(QStringLiteral("pinned.highlight"))
            .padding(Insets{0.336 * s.height() - h / 2, 0.495 * s.width() - w / 2, 0, 0});
    });
    const View frame = ImageView(pinnedImage)
                           .overlay(highlight)
                           .clipShape(Shape::roundedRect(14))
                           .border(Shape::roundedRect(14), white(0.14), 0.75)
                           .tag(QStringLiteral("pinned.frame"));
    const View slider = ZStack(Alignment::leading(),
                               {
                                   ShapeView(Shape::capsule(), white(0.18)).frame(64, 4),
                                   ShapeView(Shape::capsule(), Palette::signal()).frame(54, 4),
                                   ShapeView(Shape::circle(), Qt::white).frame(10, 10).tag(QStringLiteral("pinned.knob")).offset(49, 0),
                               })
                             .tag(QStringLiteral("pinned.slider"));
    const View strip =
        HStack(VAlign::center, 10,
               {
                   Text(QStringLiteral("9m ago"), FontSpec::system(TypeScale::footnote, QFont::Medium).withMonospacedDigits(), Palette::textPrimary()),
                   HStack(VAlign::center, 6, {Text(QStringLiteral("Opacity"), FontSpec::system(TypeScale::footnote), Palette::textTertiary()), slider}),
                   capsulePill(Text(QStringLiteral("Ghost"), FontSpec::system(TypeScale::footnote, QFont::Medium), Palette::textPrimary()), 19, 8, white(0.1)),
                   Symbol(symbolName("xmark"), 10, Palette::textSecondary()),
               })
            .padding(Insets::horizontal(12))
            .frame(std::nullopt, 26)
            .background(Shape::capsule(), hex(0x15181E, 0.92))
            .border(Shape::capsule(), white(0.14), 0.5)
            .tag(QStringLiteral("pinned.strip"));
    const View window = ZStack(Alignment::top(), {frame, strip.padding(Insets{5, 0, 0, 0})});
    const View pin = VStack(HAlign::center, 0,
                            {window.frame(592, 370, Alignment::top()).shadow(black(0.72), 36, 0, 18).tag(QStringLiteral("pinned.window"))})
                         .offset(136, 24);
    return ZStack(Alignment::center(), {DesktopBackdrop(), backgroundFrame, pin});
}

// ---- The agent's view of a masked frame -----------------------------------------------------------------

QString mcpTranscript(std::int64_t frameID) {
    static const QString head = QStringLiteral("{\n  \"tool\": \"get_context_window\",\n  \"arguments\": {\n    \"frame_id\": ");
    static const QString tail = QStringLiteral(
        ",\n    \"include_frame_image\": true\n  },\n  \"result\": {\n    \"appName\": \"Terminal\",\n"
        "    \"windowTitle\": \"zsh: local-dev\",\n    \"maskedSecretCount\": 1,\n"
        "    \"ocrText\": \"POST /v1/documents/sync -> 502\\nOPENAI_API_KEY=[REDACTED]\",\n"
        "    \"image\": \"data:image/jpeg;base64,...\"\n  }\n}");
    return head + QString::number(frameID) + tail;
}

View MCPMaskedShowcaseCanvas(const FrameRecord& maskedRecord, const QImage& maskedImage) {
    const View column =
        VStack(HAlign::leading, 10,
               {
                   HStack(VAlign::center, 8,
                          {Symbol(symbolName("lock.fill"), 11, Palette::signal()),
                           Text(QStringLiteral("API key hidden automatically"), FontSpec::system(12, QFont::Medium), Palette::textSecondary())})
                       .tag(QStringLiteral("mcp.badge")),
                   ImageView(maskedImage)
                       .clipShape(Shape::roundedRect(12))
                       .border(Shape::roundedRect(12), white(0.1), 1)
                       .shadow(black(0.5), 24, 0, 12)
                       .tag(QStringLiteral("mcp.frame")),
               })
            .frame(520, std::nullopt)
            .tag(QStringLiteral("mcp.column"));
    TextStyle transcript;
    transcript.font = FontSpec::mono(11.5);
    transcript.color = Palette::textSecondary();
    transcript.lineSpacing = 3;
    const View panel =
        VStack(HAlign::leading, 12,
               {
                   HStack(VAlign::center, 8,
                          {
                              ApertureMark(16, Palette::signal()),
                              Text(QStringLiteral("Tavorin MCP"), FontSpec::system(12.5, QFont::DemiBold), Palette::textPrimary()),
                              Spacer(),
                              capsulePill(Text(QStringLiteral("On this computer"), FontSpec::system(11, QFont::Medium), Palette::signal()), 22, 8,
                                          Palette::matchHighlightSoft())
                                  .tag(QStringLiteral("mcp.pill")),
                          }),
                   Text(mcpTranscript(maskedRecord.id), transcript).maxWidth(Alignment::leading()).tag(QStringLiteral("mcp.transcript")),
               })
            .padding(18)
            .frame(416, std::nullopt)
            .background(Shape::roundedRect(14), hex(0x15181E, 0.94))
            .border(Shape::roundedRect(14), Palette::hairline(), 1)
            .shadow(black(0.55), 28, 0, 14)
            .tag(QStringLiteral("mcp.panel"));
    return ZStack(Alignment::center(),
                  {DesktopBackdrop(), HStack(VAlign::center, 20, {column, panel}).padding(Insets::horizontal(36)).tag(QStringLiteral("mcp.content"))});
}

}  // namespace tavorin::showcase
