// The showcase's windows and pictures, checked through the kit's display list (where things are, which
// font and colour they have) and looked at as screenshots under test-output/.

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QRawFont>

#include <algorithm>
#include <cmath>

#include "showcase/ShowcaseViews.h"
#include "showcase/WebScreenshotRenderer.h"
#include "ui/Palette.h"
#include "ui/Symbols.h"
#include "ui/UiTestSupport.h"

namespace tavorin::showcase {
namespace {

using Kind = DisplayItem::Kind;

struct Drawn {
    QImage image;
    DisplayList list;
};

Drawn draw(const View& view, const QSizeF& size, qreal scale = 1, const char* screenshot = nullptr) {
    ui::setSymbolSource(ui::SymbolSource::bundledOnly);
    Drawn d;
    d.image = renderView(view, size, scale, &d.list);
    if (screenshot) testing::saveScreenshot(d.image, screenshot);
    return d;
}

int countContaining(const DisplayList& list, const QString& needle) {
    int n = 0;
    for (const DisplayItem* item : list.ofKind(Kind::text)) n += item->text.count(needle, Qt::CaseInsensitive);
    return n;
}

QImage picture(int w, int h, QColor color) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

vault::FrameRecord record(std::int64_t id, const char* app, const char* title) {
    vault::FrameRecord r;
    r.id = id;
    r.appName = app;
    r.windowTitle = title;
    return r;
}

std::vector<vault::FrameRecord> fourRecords() {
    return {record(1, "Terminal", "zsh: local-dev"), record(2, "Firefox", "Request Logs: webhook timeout"),
            record(3, "Figma", "Tavorin for Linux: Top Shelf Geometry"), record(4, "Antigravity", "HEVCChunkStore in Tavorin")};
}

ImagesByID imagesFor(const std::vector<vault::FrameRecord>& records) {
    ImagesByID images;
    const QColor colors[] = {QColor(200, 40, 40), QColor(40, 200, 40), QColor(40, 40, 200), QColor(200, 200, 40)};
    for (std::size_t i = 0; i < records.size(); ++i) images[records[i].id] = picture(1280, 800, colors[i % 4]);
    return images;
}

void expectRect(const QRectF& got, const QRectF& expected, double tolerance, const std::string& what) {
    EXPECT_NEAR(got.left(), expected.left(), tolerance) << what;
    EXPECT_NEAR(got.top(), expected.top(), tolerance) << what;
    EXPECT_NEAR(got.width(), expected.width(), tolerance) << what;
    EXPECT_NEAR(got.height(), expected.height(), tolerance) << what;
}

// ---- Synthetic windows ----------------------------------------------------------------------------------

TEST(WorkspaceWindows, EachKindHasTheTitleBarSeparatorAndContentArea) {
    struct Case {
        FrameKind kind;
        const char* file;
        const char* title;
        int webhookTimeouts;  // times "webhook timeout" stands in the window
    };
    const Case cases[] = {
        {FrameKind::antigravity, "antigravity.png", "HEVCChunkStore - Tavorin", 1},
        {FrameKind::figma, "figma.png", "Tavorin for Linux - Top Shelf Geometry", 0},
        {FrameKind::browserWebhook, "browser.png", "localhost:8787 - Request Logs", 1},
        {FrameKind::terminalSecret, "terminal.png", "zsh - local-dev", 1},
    };
    for (const Case& c : cases) {
        const Drawn d = draw(SyntheticWorkspaceFrameView::body(c.kind), {1280, 800}, 1, c.file);
        expectRect(d.list.tagged("window.titleBar"), {0, 0, 1280, 40}, 0.01, c.file);
        expectRect(d.list.tagged("window.separator"), {0, 40, 1280, 1}, 0.01, c.file);
        expectRect(d.list.tagged("window.content"), {0, 41, 1280, 759}, 0.01, c.file);
        const DisplayItem* title = d.list.first(Kind::text, c.title);
        ASSERT_TRUE(title) << c.file;
        EXPECT_NEAR(title->rect.center().x(), 640, 2) << "the balancing block keeps the title near the middle";
        EXPECT_EQ(countContaining(d.list, "webhook timeout"), c.webhookTimeouts) << c.file;
        // Every text stands whole on one line inside the window, and the three window buttons are there.
        for (const DisplayItem* text : d.list.ofKind(Kind::text)) {
            EXPECT_FALSE(text->text.contains(QChar(0x2026))) << text->text.toStdString();
            EXPECT_LE(text->rect.right(), 1280) << text->text.toStdString();
        }
        int lights = 0;
        for (const DisplayItem* fill : d.list.ofKind(Kind::fill))
            if (fill->rect.size() == QSizeF(11, 11)) ++lights;
        EXPECT_EQ(lights, 3) << c.file;
        EXPECT_NEAR(d.list.tagged("window.controls").right(), 1280 - 18, 0.01) << "the buttons end the title bar";
    }
}

TEST(WorkspaceWindows, TerminalLinesSitAtTheTopInOrderWithTheKeyWhole) {
    const Drawn d = draw(SyntheticWorkspaceFrameView::body(FrameKind::terminalSecret), {1280, 800});
    const QStringList lines = {"$ npm run dev", "ready on http://localhost:3000   (env: .env.local)",
                               "POST /v1/documents/sync -> 502 Bad Gateway", "webhook timeout after 1400ms retrying upstream",
                               "OPENAI_API_KEY=sk-proj-Tb5hW1qZs8Ne3Gy6Lp0Xc4Rm7Vk2Jd9F", "Retrying upstream connection in 2s...",
                               "exit status 1"};
    qreal previous = -1;
    for (int i = 0; i < lines.size(); ++i) {
        const DisplayItem* line = d.list.first(Kind::text, lines[i]);
        ASSERT_TRUE(line) << lines[i].toStdString();
        EXPECT_EQ(line->rect.left(), 96);
        EXPECT_EQ(line->font.design, FontDesign::monospaced);
        if (i == 0) EXPECT_NEAR(line->rect.top(), 41 + 84, 0.01);
        EXPECT_GT(line->rect.top(), previous);
        if (i > 0) EXPECT_NEAR(line->rect.top() - previous, line->rect.height() + 18, 0.01);
        previous = line->rect.top();
    }
    EXPECT_LT(previous, 500) << "empty space below the lines";
    // The key's place as the masking fallback uses it lies on the key line, after the variable's name.
    const QRectF key = WebScreenshotRenderer::terminalKeyRect();
    const QRectF line = d.list.first(Kind::text, lines[4])->rect;
    EXPECT_GT(key.left() * 1280, line.left() + 15 * 12);
    EXPECT_NEAR(key.right() * 1280, line.right(), 2);
    EXPECT_GT(key.top() * 800, line.top());
    EXPECT_LT(key.bottom() * 800, line.bottom());
}

TEST(WorkspaceWindows, OneRowOneEntryEmphasisedAndTokensNameTheirSwatches) {
    const Drawn logs = draw(SyntheticWorkspaceFrameView::body(FrameKind::browserWebhook), {1280, 800});
    EXPECT_EQ(logs.list.find(Kind::tag, "logRow.highlighted").size(), 1u);
    EXPECT_EQ(logs.list.find(Kind::tag, "logRow").size(), 3u);
    const QRectF tinted = logs.list.tagged("logRow.highlighted");
    EXPECT_GT(tinted.top(), logs.list.find(Kind::tag, "logRow")[0]->rect.top()) << "the second row is the tinted one";
    const auto emphasised = [](const DisplayList& list, const QStringList& names) {
        QStringList bold;
        for (const QString& n : names)
            if (const DisplayItem* t = list.first(Kind::text, n); t && t->font.weight >= QFont::DemiBold) bold << n;
        return bold;
    };
    EXPECT_EQ(emphasised(logs.list, {"Overview", "Tail Logs", "Deployments", "Env Vars", "Routes"}), QStringList{"Tail Logs"});
    EXPECT_EQ(logs.list.first(Kind::text, "Tail Logs")->color, ui::Palette::signal());

    const Drawn editor = draw(SyntheticWorkspaceFrameView::body(FrameKind::antigravity), {1280, 800});
    EXPECT_EQ(emphasised(editor.list, {"VaultCrypto", "HEVCChunkStore", "VaultDatabase", "LumaTileDeduplicator", "AdaptiveCaptureEngine",
                                       "MCPServer"}),
              QStringList{"HEVCChunkStore"});
    const DisplayItem* longest = editor.list.first(Kind::text, "        let sealed = try VaultCrypto.seal(compressed, key: chunkKey)");
    ASSERT_TRUE(longest);
    EXPECT_EQ(longest->lineCount, 1);

    const Drawn design = draw(SyntheticWorkspaceFrameView::body(FrameKind::figma), {1280, 800});
    for (const char* token : {"#0B0D10", "#15181E", "#1E222B", "#7FA6FF"}) {
        const DisplayItem* hexText = design.list.first(Kind::text, token);
        ASSERT_TRUE(hexText) << token;
        // The swatch is the 28-point square on the same row.
        const auto fills = design.list.ofKind(Kind::fill);
        const auto swatch = std::find_if(fills.begin(), fills.end(), [&](const DisplayItem* f) {
            return f->rect.size() == QSizeF(28, 28) && std::abs(f->rect.center().y() - hexText->rect.center().y()) < 2;
        });
        ASSERT_NE(swatch, fills.end()) << token;
        EXPECT_EQ((*swatch)->color.name(QColor::HexRgb).toUpper(), QString::fromLatin1(token));
    }
}

TEST(DemoWindows, TitleOrAddressSitsCentredAndTheArticleKeepsItsShape) {
    struct Case {
        DemoFrameKind kind;
        const char* file;
        bool addressField;
    };
    const Case cases[] = {
        {DemoFrameKind::cursorEditor, "cursor.png", false},
        {DemoFrameKind::lectureSlide, "slide.png", false},
        {DemoFrameKind::wikipediaBTree, "wikipedia.png", true},
        {DemoFrameKind::tavorinWebsite, "website.png", true},
    };
    for (const Case& c : cases) {
        const Drawn d = draw(DemoSyntheticExtraFrameView::body(c.kind), {1280, 800}, 1, c.file);
        expectRect(d.list.tagged("window.titleBar"), {0, 0, 1280, 44}, 0.01, c.file);
        expectRect(d.list.tagged("window.content"), {0, 44, 1280, 756}, 0.01, c.file);
        const QRectF middle = d.list.tagged(c.addressField ? "window.addressField" : "window.title");
        ASSERT_FALSE(middle.isNull()) << c.file;
        EXPECT_NEAR(middle.center().x(), 640, 0.01) << c.file;
        EXPECT_EQ(d.list.first(Kind::symbol, "tavorin-lock") != nullptr, c.addressField) << c.file;
        for (const DisplayItem* text : d.list.ofKind(Kind::text))
            EXPECT_FALSE(text->text.contains(QChar(0x2026))) << text->text.toStdString();
    }
    const Drawn editor = draw(DemoSyntheticExtraFrameView::body(DemoFrameKind::cursorEditor), {1280, 800});
    EXPECT_EQ(editor.list.first(Kind::text, "WebhookRetry")->font.weight, QFont::DemiBold);
    EXPECT_EQ(editor.list.first(Kind::text, "Routes")->font.weight, QFont::Normal);
    EXPECT_EQ(editor.list.first(Kind::text, "    // edge fra01 upstream timeout budget: 1420ms")->lineCount, 1);

    const Drawn article = draw(DemoSyntheticExtraFrameView::body(DemoFrameKind::wikipediaBTree), {1280, 800});
    const QRectF infobox = article.list.tagged("wiki.infobox");
    expectRect(infobox, {infobox.left(), 44 + 44 + 56, 248, 310}, 0.01, "infobox: 56 below the columns' tops");
    const DisplayItem* heading = article.list.first(Kind::text, "B-tree");
    EXPECT_EQ(heading->font.design, FontDesign::serif);
    EXPECT_EQ(article.list.first(Kind::text, "Overview")->color, hex(0x3366CC));
    EXPECT_EQ(article.list.first(Kind::text, "(Top)")->color, hex(0x202122));

    const Drawn site = draw(DemoSyntheticExtraFrameView::body(DemoFrameKind::tavorinWebsite), {1280, 800});
    EXPECT_EQ(site.list.first(Kind::text, "Everything you saw on your screen,\nback in one keystroke.")->lineCount, 2);
    EXPECT_TRUE(site.list.first(Kind::text, "Privacy") && site.list.first(Kind::text, "MCP"));
}

// ---- Desktop --------------------------------------------------------------------------------------------

TEST(Desktop, TopBarLeftClusterFollowsTheCompactSwitch) {
    struct Case {
        bool compact;
        QString app;
        qreal spacing;
    };
    const Case cases[] = {{true, "Antigravity", 12}, {false, "Files", 16}};
    for (const Case& c : cases) {
        const Drawn d = draw(DesktopTopBar(c.app, c.compact), {1040, 680}, 1);
        const QRectF bar = d.list.tagged("menubar");
        EXPECT_EQ(bar.height(), 30);
        EXPECT_EQ(bar.width(), 1040);
        const QRectF workspaces = d.list.tagged("topbar.workspaces");
        EXPECT_NEAR(workspaces.left(), 18, 0.01);
        const DisplayItem* name = d.list.first(Kind::text, c.app);
        ASSERT_TRUE(name) << c.app.toStdString();
        EXPECT_NEAR(name->rect.left() - workspaces.right(), c.spacing, 0.01) << c.app.toStdString();
        // A Linux top bar carries no application menus.
        for (const char* menu : {"File", "Edit", "View", "Window"}) EXPECT_EQ(d.list.first(Kind::text, menu), nullptr) << menu;
        EXPECT_TRUE(d.list.first(Kind::text, "Sat 5 Dec  11:20")->font.monospacedDigits);
    }
}

// ---- Canvases -------------------------------------------------------------------------------------------

TEST(Canvases, HeroShelfHangsFromTheTopWithTheFirstCardAccented) {
    auto records = fourRecords();
    const Drawn d = draw(HeroShelfShowcaseCanvas(records, imagesFor(records)), {1220, 680}, 1, "hero.png");
    expectRect(d.list.tagged("hero.notch"), {(1220 - 840) / 2.0, 0, 840, d.list.tagged("hero.notch").height()}, 0.01, "notch");
    EXPECT_EQ(d.list.tagged("hero.shelf").width(), 808);
    const char* times[] = {"2m ago", "9m ago", "19m ago", "35m ago"};
    for (int i = 0; i < 4; ++i) {
        const QRectF card = d.list.tagged(QStringLiteral("hero.card.%1").arg(i));
        EXPECT_EQ(card.width(), 184);
        const DisplayItem* time = d.list.first(Kind::text, times[i]);
        ASSERT_TRUE(time);
        EXPECT_TRUE(card.contains(time->rect.center()));
        const auto names = d.list.find(Kind::text, QString::fromStdString(records[i].appName));
        EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const DisplayItem* n) { return card.contains(n->rect.center()); }));
    }
    EXPECT_EQ(d.list.find(Kind::tag, "hero.actionBar").size(), 1u);
    EXPECT_TRUE(d.list.tagged("hero.card.0").contains(d.list.tagged("hero.actionBar")));
    int accent = 0, faint = 0;
    for (const DisplayItem* s : d.list.ofKind(Kind::stroke)) {
        if (s->lineWidth == 1.5 && s->color == ui::withOpacity(ui::Palette::signal(), 0.85)) ++accent;
        if (s->lineWidth == 0.5 && s->color == white(0.08)) ++faint;
    }
    EXPECT_EQ(accent, 1);
    EXPECT_EQ(faint, 3);
    // The fourth record is drawn twice: as a card and as the dimmed window behind the shelf.
    const QRectF window = d.list.tagged("hero.backgroundWindow");
    EXPECT_EQ(window.top(), 248);
    EXPECT_EQ(d.list.ofKind(Kind::image).size(), 5u);

    // Times follow the position, not the record.
    std::swap(records[0], records[1]);
    const Drawn swapped = draw(HeroShelfShowcaseCanvas(records, imagesFor(records)), {1220, 680});
    EXPECT_TRUE(swapped.list.tagged("hero.card.0").contains(swapped.list.first(Kind::text, "Firefox")->rect.center()));
    EXPECT_TRUE(swapped.list.tagged("hero.card.0").contains(swapped.list.first(Kind::text, "2m ago")->rect.center()));
}

TEST(Canvases, ShortListsDrawWhatTheyHaveInsteadOfReadingPastTheEnd) {
    const auto records = fourRecords();
    for (std::size_t n : {0u, 1u, 2u, 3u}) {
        const std::vector<vault::FrameRecord> some(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(n));
        const ImagesByID images = imagesFor(some);
        const Drawn hero = draw(HeroShelfShowcaseCanvas(some, images), {1220, 680});
        EXPECT_EQ(hero.list.find(Kind::tag, QStringLiteral("hero.card.%1").arg(n)).size(), 0u);
        if (n > 0) EXPECT_EQ(hero.list.find(Kind::tag, QStringLiteral("hero.card.%1").arg(n - 1)).size(), 1u);
        EXPECT_TRUE(hero.list.tagged("hero.backgroundWindow").isNull()) << "no fourth record, no window";

        const Drawn recall = draw(RecallTimelineShowcaseCanvas(some, images, {"", 0.1, 0.1, 0.5, 0.05}), {1040, 710});
        EXPECT_EQ(recall.list.tagged("recall.previewImage").isNull(), n == 0);
        EXPECT_EQ(recall.list.find(Kind::tag, QStringLiteral("recall.row.%1").arg(std::min<std::size_t>(n, 3))).size(), 0u);

        const Drawn desktopSearch = draw(DesktopSearchShowcaseCanvas(some, images), {1040, 680});
        EXPECT_EQ(desktopSearch.list.tagged("spotlight.previewImage").isNull(), n < 2);
        EXPECT_TRUE(desktopSearch.list.first(Kind::text, "Firefox: Cloudflare Worker Logs")) << "the fixed texts stay";
    }
}

TEST(Canvases, RecallHighlightBarsAndPlayheadFollowTheirArithmetic) {
    struct Case {
        QSizeF fitted;
        QRectF expected;
    };
    const vault::OCRLineBox line{"", 0.075, 0.312, 0.56, 0.036};
    const Case cases[] = {
        {{600, 375}, {40.2, 114, 345.6, 19.5}},          // margins 4.8 and 3
        {{400, 250}, {30 - 4, 78 - 3, 224 + 8, 9 + 6}},  // margins at their minimums, 4 and 3
    };
    for (const Case& c : cases) expectRect(recallHighlightRect(c.fitted, line), c.expected, 1e-9, "highlight");
    EXPECT_NEAR(recallHighlightRect({600, 375}, line).center().x(), 213, 1e-9);
    EXPECT_NEAR(recallHighlightRect({600, 375}, line).center().y(), 123.75, 1e-9);

    auto records = fourRecords();
    records.resize(3);
    const Drawn d = draw(RecallTimelineShowcaseCanvas(records, imagesFor(records), line), {1040, 710}, 1, "recall.png");
    const QRectF panel = d.list.tagged("recall.panel");
    expectRect(panel, {48, 39, 944, 632}, 0.01, "panel centred");
    // The highlight lies on the fitted preview image where the arithmetic puts it.
    const QRectF image = d.list.tagged("recall.previewImage");
    const QRectF highlight = d.list.tagged("recall.highlight");
    expectRect(highlight, recallHighlightRect(image.size(), line).translated(image.topLeft()), 0.01, "highlight on the image");
    // Bars: three match bars of 24, bar 8 the tallest of the strip; the playhead 782 from the strip's start.
    const auto matches = d.list.find(Kind::tag, "recall.bar.match");
    ASSERT_EQ(matches.size(), 3u);
    for (const DisplayItem* m : matches) EXPECT_EQ(m->rect.height(), 24);
    const auto bars = d.list.find(Kind::tag, "recall.bar");
    ASSERT_EQ(bars.size(), 69u);
    const QRectF strip = d.list.tagged("recall.bars");
    EXPECT_NEAR(strip.width(), 904, 1e-9);
    EXPECT_NEAR(bars[8]->rect.height(), 25, 1e-9);
    EXPECT_NEAR(d.list.tagged("recall.playhead").left() - strip.left(), 782, 1e-9);
    for (const DisplayItem* b : bars) EXPECT_NEAR(b->rect.width(), (904 - 71 * 3) / 72.0, 1e-9);
    // Only the first row is selected; rows show the fixed snippets, not the recognised text.
    EXPECT_EQ(d.list.find(Kind::tag, "recall.row.2").size(), 1u);
    EXPECT_TRUE(d.list.first(Kind::text, "webhook timeout retry budget"));
    int selectedBorders = 0;
    for (const DisplayItem* s : d.list.ofKind(Kind::stroke))
        if (s->color == ui::withOpacity(ui::Palette::signal(), 0.5)) ++selectedBorders;
    EXPECT_EQ(selectedBorders, 1);
}

TEST(Canvases, DesktopSearchShelfIsClosedAndTheWindowHangs118Down) {
    const auto records = fourRecords();
    const Drawn d = draw(DesktopSearchShowcaseCanvas(records, imagesFor(records)), {1040, 680}, 1, "spotlight.png");
    expectRect(d.list.tagged("spotlight.notch"), {(1040 - 238) / 2.0, 0, 238, 32}, 0.01, "closed notch");
    expectRect(d.list.tagged("spotlight.window"), {130, 118, 780, 420}, 0.01, "window");
    EXPECT_FALSE(d.list.first(Kind::text, "HEVCChunkStore in Tavorin")) << "only the first three are listed";
    // The second row is the selected one: its fill and its accent-coloured mark.
    const QRectF second = d.list.tagged("spotlight.row.1");
    int accentMarks = 0;
    for (const DisplayItem* m : d.list.ofKind(Kind::mark))
        if (m->color == ui::Palette::signal()) {
            ++accentMarks;
            EXPECT_TRUE(second.contains(m->rect.center()));
        }
    EXPECT_EQ(accentMarks, 1);
    // The preview shows the second record's picture (green in this fixture).
    const QRectF preview = d.list.tagged("spotlight.previewImage");
    const QColor centre = testing::pixelAt(d.image, static_cast<int>(preview.center().x()), static_cast<int>(preview.center().y()));
    EXPECT_GT(centre.green(), 150);
    EXPECT_LT(centre.red(), 100);
}

TEST(Canvases, PinnedWindowSpansItsPlaceAndFitsOtherShapesAtTheTop) {
    const vault::FrameRecord pinned = record(7, "Firefox", "x");
    const Drawn d = draw(PinnedFrameShowcaseCanvas(picture(1280, 800, Qt::red), pinned, picture(1280, 800, Qt::green)), {1040, 680}, 1,
                         "pinned.png");
    expectRect(d.list.tagged("pinned.window"), {360, 179, 592, 370}, 0.01, "window");
    expectRect(d.list.tagged("pinned.highlight"), {360 + 293.04 - 186.48 / 2, 179 + 124.32 - 17.76 / 2, 186.48, 17.76}, 0.01,
               "highlight");
    EXPECT_NEAR(d.list.tagged("pinned.strip").top(), 179 + 5, 0.01);
    EXPECT_NEAR(d.list.tagged("pinned.strip").center().x(), 360 + 296, 0.01);
    // The knob's centre sits on the end of the filled part of the slider.
    EXPECT_NEAR(d.list.tagged("pinned.knob").center().x() - d.list.tagged("pinned.slider").left(), 54, 0.01);
    // The background covers the canvas: no backdrop pixel shows at the corners.
    EXPECT_GT(testing::pixelAt(d.image, 2, 2).red(), 150);
    EXPECT_GT(testing::pixelAt(d.image, 1037, 677).red(), 150);

    // A square picture is fitted at the top centre; the outline and the highlight follow it.
    const Drawn square = draw(PinnedFrameShowcaseCanvas(picture(640, 1280, Qt::red), pinned, picture(400, 400, Qt::green)), {1040, 680});
    const QRectF frame = square.list.tagged("pinned.frame");
    expectRect(frame, {360 + (592 - 370) / 2.0, 179, 370, 370}, 0.01, "fitted frame");
    EXPECT_NEAR(square.list.tagged("pinned.highlight").width(), 0.315 * 370, 0.01);
    EXPECT_NEAR(square.list.tagged("pinned.strip").top(), 179 + 5, 0.01);
}

TEST(Canvases, McpTranscriptCarriesOnlyTheIdAndTheColumnsAreCentred) {
    const QString transcript = mcpTranscript(4);
    const QStringList lines = transcript.split('\n');
    ASSERT_EQ(lines.size(), 14);
    EXPECT_EQ(lines[3], "    \"frame_id\": 4,");
    EXPECT_EQ(lines[10], "    \"ocrText\": \"POST /v1/documents/sync -> 502\\nOPENAI_API_KEY=[REDACTED]\",");
    EXPECT_EQ(transcript.indexOf("4,"), 67);
    EXPECT_EQ(mcpTranscript(9223372036854775807).size(), 67 + 19 + 268);
    EXPECT_EQ(mcpTranscript(4).remove(67, 1), mcpTranscript(5).remove(67, 1)) << "nothing else depends on the record";

    vault::FrameRecord masked = record(4, "Other", "other title");
    masked.maskedSecretCount = 9;
    const Drawn d = draw(MCPMaskedShowcaseCanvas(masked, picture(1280, 800, Qt::gray)), {1040, 680}, 1, "mcp.png");
    EXPECT_TRUE(d.list.first(Kind::text, transcript)) << "the record's other fields change nothing";
    const QRectF column = d.list.tagged("mcp.column"), panel = d.list.tagged("mcp.panel");
    EXPECT_NEAR(column.left(), 6 + 36, 0.01);
    EXPECT_EQ(column.width(), 520);
    EXPECT_NEAR(panel.left() - column.right(), 20, 0.01);
    EXPECT_EQ(panel.width(), 416);
    EXPECT_NEAR(1040 - panel.right(), 6 + 36, 0.01);
    expectRect(d.list.tagged("mcp.frame"), {42, d.list.tagged("mcp.frame").top(), 520, 325}, 0.01, "frame fitted to the column");
    EXPECT_NEAR(d.list.tagged("mcp.pill").right(), panel.right() - 18, 0.01) << "the pill sits at the trailing edge";

    // Another aspect ratio stays inside the column, uncropped.
    const Drawn tall = draw(MCPMaskedShowcaseCanvas(masked, picture(800, 800, Qt::gray)), {1040, 680});
    EXPECT_EQ(tall.list.tagged("mcp.frame").size(), QSizeF(520, 520));
}

// Every text of every picture and window is set in a font that has all its characters.
TEST(Canvases, EveryDrawnCharacterIsInItsFont) {
    const auto records = fourRecords();
    const ImagesByID images = imagesFor(records);
    std::vector<View> views = {
        HeroShelfShowcaseCanvas(records, images),
        RecallTimelineShowcaseCanvas(records, images, {"", 0.1, 0.1, 0.5, 0.05}),
        DesktopSearchShowcaseCanvas(records, images),
        PinnedFrameShowcaseCanvas(images.at(1), records[1], images.at(2)),
        MCPMaskedShowcaseCanvas(records[0], images.at(1)),
    };
    for (FrameKind k : {FrameKind::antigravity, FrameKind::figma, FrameKind::browserWebhook, FrameKind::terminalSecret})
        views.push_back(SyntheticWorkspaceFrameView::body(k));
    for (DemoFrameKind k : {DemoFrameKind::cursorEditor, DemoFrameKind::lectureSlide, DemoFrameKind::wikipediaBTree, DemoFrameKind::tavorinWebsite})
        views.push_back(DemoSyntheticExtraFrameView::body(k));
    int texts = 0;
    for (const View& view : views) {
        const Drawn d = draw(view, {1280, 800});
        for (const DisplayItem* text : d.list.ofKind(Kind::text)) {
            ++texts;
            const QRawFont raw = QRawFont::fromFont(qfontFor(text->font));
            ASSERT_TRUE(raw.isValid());
            EXPECT_EQ(raw.familyName(), text->fontFamily);
            for (const QChar ch : text->text) {
                if (ch.isSpace() || ch == QChar::LineSeparator || ch == QChar(0x2026)) continue;
                EXPECT_TRUE(raw.supportsCharacter(ch)) << text->fontFamily.toStdString() << " lacks U+" << std::hex << int(ch.unicode())
                                                       << " in \"" << text->text.toStdString() << "\"";
            }
        }
    }
    EXPECT_GT(texts, 150);
    // The keyboard symbols of the shortcut chips are among them.
    const QRawFont system = QRawFont::fromFont(qfontFor(FontSpec::system(12, QFont::Medium)));
    for (char16_t symbol : {u'⌘', u'⌥', u'⇧', u'⌃'}) EXPECT_TRUE(system.supportsCharacter(QChar(symbol))) << int(symbol);
}

}  // namespace
}  // namespace tavorin::showcase
