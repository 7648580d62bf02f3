// The timeline panel's rules that need no window: query words, the strip's arithmetic, the texts the
// panel shows, which key does what on several keyboard layouts, the wheel and where the panel opens.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "timeline/QtPrinting.h"
#include "timeline/TimelineLogic.h"

namespace tavorin::timeline {
namespace {

vault::FrameRecord frame(std::string app, std::string title, std::string text = {}) {
    vault::FrameRecord r;
    r.id = 7;
    r.appName = std::move(app);
    r.windowTitle = std::move(title);
    r.ocrText = std::move(text);
    return r;
}

TEST(TimelineQuery, WhiteSpaceOnlyIsNoSearchAndTokensSplitAtNonAlphanumerics) {
    EXPECT_FALSE(isSearchActive(" \n\t "));
    EXPECT_TRUE(isSearchActive(" a "));
    struct Case {
        const char* query;
        QStringList tokens;
    } cases[] = {
        {"Invoice 2024-113", {"invoice", "2024", "113"}},
        {"a b c", {}},  // one-character words are still searched, but mark nothing
        {"e-mail", {"mail"}},  // a hyphen splits: "e" is too short
        {"re-run re-run", {"re", "run", "re", "run"}},  // order and repeats kept
        {"Straße über", {"straße", "über"}},
        {"naïve café", {"naïve", "café"}},
        {"Привет, мир", {"привет", "мир"}},
    };
    for (const Case& c : cases) EXPECT_EQ(queryTokens(QString::fromUtf8(c.query)), c.tokens) << c.query;
}

TEST(TimelineStrip, ProgressAndIndexFollowTheListReadBackwards) {
    EXPECT_DOUBLE_EQ(currentProgress(0, 0), 1.0);
    EXPECT_DOUBLE_EQ(currentProgress(1, 0), 1.0);
    EXPECT_DOUBLE_EQ(currentProgress(5, 0), 1.0);
    EXPECT_DOUBLE_EQ(currentProgress(5, 4), 0.0);
    EXPECT_DOUBLE_EQ(currentProgress(5, 1), 0.75);

    EXPECT_EQ(indexAtProgress(0, 0.5), std::nullopt);
    struct Case {
        int count;
        double progress;
        int index;
    } cases[] = {
        {4, 0.5, 1},   // 1.5 rounds away from zero to 2
        {4, 0.0, 3},
        {4, 1.0, 0},
        {4, 7.0, 0},   // clamped
        {4, -3.0, 3},
        {4, std::numeric_limits<double>::quiet_NaN(), 3},  // not a number counts as 0
        {1, 0.3, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(indexAtProgress(c.count, c.progress), c.index) << c.count << " " << c.progress;

    EXPECT_EQ(steppedIndex(0, 0, 1), std::nullopt);
    EXPECT_EQ(steppedIndex(5, 4, 1), 4);  // at the end it stays
    EXPECT_EQ(steppedIndex(5, 0, -1), 0);
    EXPECT_EQ(steppedIndex(5, 2, 3), 4);
}

TEST(TimelineTexts, CopyCounterTitleChipSnippetAndCaption) {
    EXPECT_EQ(frameCopyText(frame("Mail", "Inbox", "line one\nline two\n")), "line one\nline two\n");
    EXPECT_EQ(frameCopyText(frame("Mail", "Inbox")), "Mail: Inbox");
    EXPECT_EQ(frameCopyText(frame("Mail", "")), "Mail: ");

    EXPECT_EQ(matchCounterText(true, 1, 0), "1 match");
    EXPECT_EQ(matchCounterText(true, 2, 1), "2 matches");
    EXPECT_EQ(matchCounterText(true, 0, 0), "0 matches");
    EXPECT_EQ(matchCounterText(false, 1, 0), "1 of 1");
    EXPECT_EQ(matchCounterText(false, 60, 4), "5 of 60");

    EXPECT_EQ(emptyStateFor(false, true), EmptyState::noPermission);
    EXPECT_EQ(emptyStateFor(false, false), EmptyState::noPermission);
    EXPECT_EQ(emptyStateFor(true, true), EmptyState::noMatch);
    EXPECT_EQ(emptyStateFor(true, false), EmptyState::nothingRecorded);
    EXPECT_EQ(emptyStateFor(true, true, true), EmptyState::readFailed);
    EXPECT_EQ(emptyStateFor(true, false, true), EmptyState::readFailed);
    EXPECT_EQ(emptyStateFor(false, true, true), EmptyState::noPermission);

    EXPECT_EQ(frameTitle(frame("Mail", "")), "Mail");
    EXPECT_EQ(frameTitle(frame("Mail", "  ")), "  ");
    EXPECT_EQ(maskedSecretChipText(0), "");
    EXPECT_EQ(maskedSecretChipText(1), "Key hidden");
    EXPECT_EQ(maskedSecretChipText(2), "2 secrets hidden");

    EXPECT_EQ(matchCaption(frame("Mail", "")), "Mail");
    EXPECT_EQ(matchCaption(frame("Mail", "Inbox")), "Mail, Inbox");

    vault::FrameRecord invoice = frame("Ledger", "Books", "Dashboard\n\nInvoice 2024-113\n");
    EXPECT_EQ(snippetLine(invoice, {"invoice"}), "Invoice 2024-113");
    EXPECT_EQ(snippetLine(invoice, {"nothing"}), "Books");
    EXPECT_EQ(snippetLine(invoice, {}), "Books");
    EXPECT_EQ(snippetLine(frame("Ledger", "", "Dashboard"), {"nothing"}), "Ledger");
    // A stored line box wins over the text lines.
    invoice.ocrBoxes = {{"Total for INVOICE", 0, 0, 1, 0.1}};
    EXPECT_EQ(snippetLine(invoice, {"zzz", "invoice"}), "Total for INVOICE");

    EXPECT_EQ(graphemeCount(""), 0);
    EXPECT_EQ(graphemeCount("e\xCC\x81t\xC3\xA9"), 3);  // e + combining acute, t, é
}

TEST(TimelineScrubber, BarCountsSamplingAndHeights) {
    struct CountCase {
        int results;
        int bars;
    } counts[] = {{0, 24}, {1, 24}, {24, 24}, {25, 25}, {72, 72}, {500, 72}};
    for (const CountCase& c : counts) EXPECT_EQ(scrubberBarCount(c.results), c.bars) << c.results;

    // One result: every bar shows it.
    for (int i = 0; i < 24; ++i) EXPECT_EQ(scrubberBarResultIndex(i, 24, 1), 0);
    // 500 results: the leftmost bar is the last result, the rightmost the first.
    EXPECT_EQ(scrubberBarResultIndex(0, 72, 500), 499);
    EXPECT_EQ(scrubberBarResultIndex(71, 72, 500), 0);
    EXPECT_EQ(scrubberBarResultIndex(3, 24, 0), std::nullopt);

    EXPECT_DOUBLE_EQ(scrubberBarHeight(0, false), 8);
    EXPECT_DOUBLE_EQ(scrubberBarHeight(700, false), 19);
    EXPECT_DOUBLE_EQ(scrubberBarHeight(1400, false), 30);
    EXPECT_DOUBLE_EQ(scrubberBarHeight(5000, false), 30);
    EXPECT_DOUBLE_EQ(scrubberBarHeight(5000, true), 32);
    EXPECT_DOUBLE_EQ(scrubberBarHeight(0, true), 11);
    EXPECT_DOUBLE_EQ(scrubberBarHeight(std::nullopt, false), 40.0 / 1400 * 22 + 8);

    // Highlighted neighbours: up to four bars 1/71 apart, at most two 1/23 apart.
    const auto hoveredBars = [](int n, double fraction) {
        int hovered = 0;
        for (int i = 0; i < n; ++i) hovered += scrubberBarHovered(fraction, scrubberBarPosition(i, n)) ? 1 : 0;
        return hovered;
    };
    EXPECT_EQ(hoveredBars(72, 0.5), 4);
    EXPECT_LE(hoveredBars(24, 0.5), 2);
    EXPECT_EQ(hoveredBars(24, 0.0), 1);
    EXPECT_FALSE(scrubberBarHovered(std::nullopt, 0.5));
}

TEST(TimelineScrubber, PointerFractionPlayheadAndBubble) {
    const double w = 920;
    EXPECT_DOUBLE_EQ(scrubberFraction(460, w), 0.5);
    EXPECT_DOUBLE_EQ(scrubberFraction(-30, w), 0.0);
    EXPECT_DOUBLE_EQ(scrubberFraction(2000, w), 1.0);
    EXPECT_DOUBLE_EQ(scrubberFraction(0.4, 0.5), 0.4);  // a strip narrower than 1: x itself
    EXPECT_DOUBLE_EQ(scrubberOffset(1.0, w), w - 2);     // one result: the playhead at the right end
    EXPECT_DOUBLE_EQ(scrubberOffset(1.0, 0), 1);
    EXPECT_DOUBLE_EQ(scrubberBubbleCentre(10, w), 78);
    EXPECT_DOUBLE_EQ(scrubberBubbleCentre(w - 10, w), w - 78);
    EXPECT_DOUBLE_EQ(scrubberBubbleCentre(400, w), 400);
    EXPECT_DOUBLE_EQ(scrubberBubbleCentre(100, 120), 78);
}

// X key codes of the US layout's keys (evdev + 8).
constexpr quint32 kKeyQ = 24, kKeyW = 25, kKeyE = 26, kKeyP = 33, kKeyA = 38, kKeyZ = 52, kKeyX = 53,
                  kKeyC = 54, kKeyV = 55, kKeyJ = 44, kKeyI = 31;

TEST(TimelineKeys, RoutingTableWithAndWithoutTheSearchField) {
    const SearchFieldState caretInMiddle{5, 2, 0};
    const SearchFieldState withSelection{5, 5, 3};
    const SearchFieldState empty{0, 0, 0};
    const std::optional<SearchFieldState> noField;
    const auto ctrl = Qt::KeyboardModifiers(Qt::ControlModifier);
    const auto ctrlShift = Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier);
    const auto none = Qt::KeyboardModifiers();
    using A = PanelKeyAction;
    struct Case {
        const char* name;
        PanelKey key;
        std::optional<SearchFieldState> field;
        PanelKeyRoute route;
    } cases[] = {
        {"ctrl+shift+z in field redoes", {ctrlShift, Qt::Key_Z, kKeyZ}, caretInMiddle, {A::redo}},
        {"ctrl+shift+z elsewhere passes", {ctrlShift, Qt::Key_Z, kKeyZ}, noField, {A::pass}},
        {"ctrl+shift+other passes", {ctrlShift, Qt::Key_C, kKeyC}, caretInMiddle, {A::pass}},
        {"ctrl+v pastes", {ctrl, Qt::Key_V, kKeyV}, caretInMiddle, {A::paste}},
        {"ctrl+a selects all", {ctrl, Qt::Key_A, kKeyA}, caretInMiddle, {A::selectAll}},
        {"ctrl+x cuts", {ctrl, Qt::Key_X, kKeyX}, caretInMiddle, {A::cut}},
        {"ctrl+z undoes", {ctrl, Qt::Key_Z, kKeyZ}, caretInMiddle, {A::undo}},
        {"ctrl+a elsewhere passes", {ctrl, Qt::Key_A, kKeyA}, noField, {A::pass}},
        {"ctrl+c with selection copies it", {ctrl, Qt::Key_C, kKeyC}, withSelection, {A::copyFieldSelection}},
        {"ctrl+c without selection copies the frame", {ctrl, Qt::Key_C, kKeyC}, caretInMiddle, {A::copyFrameText}},
        {"ctrl+c outside the field copies the frame", {ctrl, Qt::Key_C, kKeyC}, noField, {A::copyFrameText}},
        {"ctrl+p pins", {ctrl, Qt::Key_P, kKeyP}, noField, {A::pin}},
        {"ctrl+e exports", {ctrl, Qt::Key_E, kKeyE}, caretInMiddle, {A::exportPNG}},
        {"ctrl+backspace clears the field", {ctrl, Qt::Key_Backspace, 22}, caretInMiddle, {A::clearField}},
        {"ctrl+backspace elsewhere passes", {ctrl, Qt::Key_Backspace, 22}, noField, {A::pass}},
        {"escape", {none, Qt::Key_Escape, 9}, caretInMiddle, {A::escape}},
        {"down steps older", {none, Qt::Key_Down, 116}, caretInMiddle, {A::step, 1}},
        {"up steps newer", {none, Qt::Key_Up, 111}, caretInMiddle, {A::step, -1}},
        {"left moves the caret inside text", {none, Qt::Key_Left, 113}, caretInMiddle, {A::pass}},
        {"right moves the caret inside text", {none, Qt::Key_Right, 114}, caretInMiddle, {A::pass}},
        {"left at the start steps", {none, Qt::Key_Left, 113}, SearchFieldState{5, 0, 0}, {A::step, 1}},
        {"right at the end steps", {none, Qt::Key_Right, 114}, SearchFieldState{5, 5, 0}, {A::step, -1}},
        {"right with a selection goes to the field", {none, Qt::Key_Right, 114}, withSelection, {A::pass}},
        {"left in an empty field steps", {none, Qt::Key_Left, 113}, empty, {A::step, 1}},
        {"right without the field steps", {none, Qt::Key_Right, 114}, noField, {A::step, -1}},
        {"keypad flag is ignored", {Qt::KeypadModifier, Qt::Key_Down, 116}, noField, {A::step, 1}},
        {"shift+left is the field's", {Qt::ShiftModifier, Qt::Key_Left, 113}, SearchFieldState{5, 0, 0}, {A::pass}},
        {"alt+down passes", {Qt::AltModifier, Qt::Key_Down, 116}, noField, {A::pass}},
        {"super+c passes", {Qt::MetaModifier, Qt::Key_C, kKeyC}, noField, {A::pass}},
        {"ctrl+alt+c passes", {Qt::ControlModifier | Qt::AltModifier, Qt::Key_C, kKeyC}, noField, {A::pass}},
        {"plain letters type", {none, Qt::Key_P, kKeyP}, caretInMiddle, {A::pass}},
        {"return is the field's", {none, Qt::Key_Return, 36}, caretInMiddle, {A::pass}},
    };
    for (const Case& c : cases) EXPECT_EQ(routePanelKey(c.key, c.field), c.route) << c.name;
}

TEST(TimelineKeys, ShortcutsFollowTheLetterTheLayoutTypes) {
    const auto ctrl = Qt::KeyboardModifiers(Qt::ControlModifier);
    using A = PanelKeyAction;
    struct Case {
        const char* name;
        PanelKey key;
        A action;
    } cases[] = {
        // AZERTY: the A key sits where QWERTY has Q, and the Q key where QWERTY has A.
        {"azerty: the key labelled A selects all", {ctrl, Qt::Key_A, kKeyQ}, A::selectAll},
        {"azerty: the key labelled Q does not", {ctrl, Qt::Key_Q, kKeyA}, A::pass},
        {"azerty: the key labelled Z undoes", {ctrl, Qt::Key_Z, kKeyW}, A::undo},
        {"azerty: the key labelled W does not", {ctrl, Qt::Key_W, kKeyZ}, A::pass},
        // Dvorak: the key where QWERTY has C types J, and the one where QWERTY has I types C.
        {"dvorak: the key labelled C copies", {ctrl, Qt::Key_C, kKeyI}, A::copyFrameText},
        {"dvorak: the key labelled J does not", {ctrl, Qt::Key_J, kKeyC}, A::pass},
        {"dvorak: punctuation on the E key does not export", {ctrl, Qt::Key_Period, kKeyE}, A::pass},
        // Russian: Cyrillic letters fall back to the physical key.
        {"russian: the C key (с) copies", {ctrl, 0x0421, kKeyC}, A::copyFrameText},
        {"russian: the P key (з) pins", {ctrl, 0x0417, kKeyP}, A::pin},
        {"russian: the E key (у) exports", {ctrl, 0x0423, kKeyE}, A::exportPNG},
        {"greek: the V key (ω) pastes", {ctrl, 0x03A9, kKeyV}, A::paste},
        {"russian: a letter on another key does nothing", {ctrl, 0x0421, kKeyJ}, A::pass},
        // A Latin letter with an accent is the layout's own letter: no fallback.
        {"latin accented letter on the C key", {ctrl, 0x00C7, kKeyC}, A::pass},
    };
    const SearchFieldState field{5, 2, 0};
    for (const Case& c : cases) EXPECT_EQ(routePanelKey(c.key, field).action, c.action) << c.name;
}

TEST(TimelineWheel, AccumulatesTwentyFourPointsPerStepAndKeepsTheRest) {
    EXPECT_TRUE(isHorizontalScroll(3, 1));
    EXPECT_FALSE(isHorizontalScroll(0.5, 0));
    EXPECT_FALSE(isHorizontalScroll(3, 3));
    EXPECT_FALSE(isHorizontalScroll(-2, 5));

    WheelStepAccumulator wheel;
    EXPECT_EQ(wheel.add(10), 0);
    EXPECT_EQ(wheel.add(10), 0);
    EXPECT_EQ(wheel.add(10), 1);
    EXPECT_DOUBLE_EQ(wheel.remainder(), 6);
    wheel.reset();
    EXPECT_EQ(wheel.add(-30), -1);
    EXPECT_DOUBLE_EQ(wheel.remainder(), -6);
    EXPECT_EQ(wheel.add(-90), -4);
    EXPECT_DOUBLE_EQ(wheel.remainder(), 0);
    EXPECT_EQ(wheel.add(std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(wheel.add(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_DOUBLE_EQ(wheel.remainder(), 0);
}

TEST(TimelinePlacement, CentredOnTheScreenUnderThePointerAboveItsMiddle) {
    const std::vector<ScreenArea> screens = {
        {QRect(0, 0, 1920, 1080), QRect(0, 32, 1920, 1048)},     // a top bar of 32
        {QRect(1920, 0, 2560, 1440), QRect(1920, 0, 2560, 1400)},  // a bottom dock of 40
    };
    const QSize panel(960, 664);
    // On the first: x = 960 − 480, y = (32 + 524) − 332 − 24.
    EXPECT_EQ(panelOrigin(QPoint(100, 100), screens, 0, panel), QPoint(480, 200));
    EXPECT_EQ(panelOrigin(QPoint(3000, 900), screens, 0, panel), QPoint(1920 + 1280 - 480, 700 - 332 - 24));
    // Off every screen: the primary one.
    EXPECT_EQ(panelOrigin(QPoint(-50, -50), screens, 1, panel), QPoint(2720, 344));
    EXPECT_EQ(panelOrigin(QPoint(-50, -50), screens, -1, panel), QPoint(480, 200));
    EXPECT_EQ(panelOrigin(QPoint(0, 0), {}, 0, panel), std::nullopt);
    // Halves go away from zero.
    EXPECT_EQ(panelOrigin(QPoint(1, 1), {{QRect(0, 0, 1001, 801), QRect(0, 0, 1001, 801)}}, 0, panel),
              QPoint(21, 45));
}

}  // namespace
}  // namespace tavorin::timeline
