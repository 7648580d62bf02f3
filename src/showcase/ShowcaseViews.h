#pragma once

// The showcase's pictures as kit views (Kit.h): the synthetic desktop, the made-up application windows
// that stand in for captured frames, and the five showcase canvases. Every view is a pure function of its
// arguments; build and render them on one thread.
//
// What the panels also show (their fixed words, key names, symbols and text sizes) comes from where the
// panels take it (ui/Vocabulary.h, ui/Typography.h); other texts are the showcase's own and are drawn
// exactly as written here. Colours come from the shared palette (ui/Palette.h) or from colorFromHex.

#include <QColor>
#include <QImage>
#include <QString>

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "showcase/Kit.h"
#include "ui/Shapes.h"
#include "vault/Records.h"

namespace tavorin::showcase {

// ---- Shared look shortcuts ------------------------------------------------------------------------------

QColor hex(std::uint32_t rgb, double alpha = 1.0);
QColor white(double alpha);
QColor black(double alpha);
// Our symbol for a symbol named the way the pictures name it ("lock.fill", "magnifyingglass", …).
// Unknown names come back unchanged.
QString symbolName(std::string_view name);

// The shelf's concave shoulder on `side`, black, `size` points square.
View shoulder(ui::ShelfShoulderSide side, qreal size);

using ImagesByID = std::map<std::int64_t, QImage>;

// ---- Desktop --------------------------------------------------------------------------------------------

// A dark wallpaper of a three-colour vertical gradient, two soft radial glows and two waves; every centre
// and wave point is relative to the size it is given (the glows' radii are absolute).
View DesktopBackdrop();
// A 30-point top bar across the width it is given, as a GNOME or KDE session draws it: the workspace
// indicator and the active application's name on the left (closer together when compact), the aperture
// mark, network, sound, battery and a fixed clock on the right.
View DesktopTopBar(const QString& activeAppName, bool compact);
// A window's minimise, maximise and close buttons as Linux desktops draw them, at the right end of a
// title bar: three `side`-point round buttons, each with its glyph.
View WindowControls(qreal side);
// The workspace indicator that opens the desktop's overview, at the left end of the top bar.
View WorkspaceIndicator(const QColor& ink);

// ---- Synthetic application windows ----------------------------------------------------------------------

enum class FrameKind { antigravity, figma, browserWebhook, terminalSecret };
enum class DemoFrameKind { cursorEditor, lectureSlide, wikipediaBTree, tavorinWebsite };

// The vendor's project-key prefix and the sample key; together after "OPENAI_API_KEY=" they form the
// terminal's key line, which the secret patterns recognise as an API key.
inline constexpr std::string_view kSampleKeyPrefix = "sk-proj-";
inline constexpr std::string_view kSampleKey = "Tb5hW1qZs8Ne3Gy6Lp0Xc4Rm7Vk2Jd9F";
QString sampleKeyLine();

struct SyntheticWorkspaceFrameView {
    static QString windowTitle(FrameKind kind);
    static View body(FrameKind kind);  // the whole window, filling what it is given (1280 × 800)
    static View contentBody(FrameKind kind);
    static View logRow(const QString& time, const QString& message, const QString& status, bool highlight);
    static View tokenRow(const QString& name, const QString& hexText, const QColor& swatch);
    static View codeLine(const QString& number, const QString& code, const QColor& color);
};

struct DemoSyntheticExtraFrameView {
    static QString titleBarText(DemoFrameKind kind);
    static View body(DemoFrameKind kind);
    static View demoCodeLine(const QString& number, const QString& code, const QColor& color);
    static View wikiInfoRow(const QString& label, const QString& value);
};

// Tags the windows put on what tests and the driver look up by place.
inline const QString kTagTerminalKeyLine = QStringLiteral("terminal.keyLine");

// ---- Canvases -------------------------------------------------------------------------------------------

// "Tavorin" beside the aperture mark.
View brandLockup(qreal markSize, qreal textSize, qreal spacing);

// The notch shelf opened on the desktop, one card per record (the first four), the fourth record's window
// dimmed behind it. Fewer than four records: fewer cards, and no window without a fourth.
View HeroShelfShowcaseCanvas(const std::vector<vault::FrameRecord>& records, const ImagesByID& imagesByID);
// The search panel mid-search: the first record previewed with `highlightedBox` marked, the first three
// listed. No records: an empty preview and no rows.
View RecallTimelineShowcaseCanvas(const std::vector<vault::FrameRecord>& records, const ImagesByID& imagesByID,
                                  const vault::OCRLineBox& highlightedBox);
// The closed notch and a desktop-search window listing the first three records, the second selected and
// previewed. Fewer than two records: no preview picture.
View DesktopSearchShowcaseCanvas(const std::vector<vault::FrameRecord>& records, const ImagesByID& imagesByID);
// A frame pinned as a floating window over another frame.
View PinnedFrameShowcaseCanvas(const QImage& backgroundImage, const vault::FrameRecord& pinnedRecord,
                               const QImage& pinnedImage);
// The masked terminal frame beside an agent's tool call transcript that carries the record's id.
View MCPMaskedShowcaseCanvas(const vault::FrameRecord& maskedRecord, const QImage& maskedImage);
// The transcript text of that canvas for a frame id.
QString mcpTranscript(std::int64_t frameID);

// The highlight drawn over a fitted frame picture of `fitted` size for a normalised line box: the line
// with margins of max(0.8 %, 4) across and max(0.8 %, 3) down on every side.
QRectF recallHighlightRect(const QSizeF& fitted, const vault::OCRLineBox& box);

}  // namespace tavorin::showcase
