#include "timeline/TimelineLogic.h"

#include <QDateTime>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

#include "ui/Vocabulary.h"

namespace tavorin::timeline {

namespace {

bool isWordCharacter(uint codePoint) {
    switch (QChar::category(codePoint)) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier:
        case QChar::Letter_Other:
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
        case QChar::Number_DecimalDigit:
        case QChar::Number_Letter:
        case QChar::Number_Other:
            return true;
        default:
            return false;
    }
}

double clampFraction(double value) {
    if (std::isnan(value)) return 0;
    return std::clamp(value, 0.0, 1.0);
}

bool containsAnyToken(const QString& text, const QStringList& tokens) {
    const QString lower = text.toLower();
    return std::any_of(tokens.begin(), tokens.end(), [&](const QString& token) { return lower.contains(token); });
}

}  // namespace

QString trimmedQuery(const QString& query) { return query.trimmed(); }

bool isSearchActive(const QString& query) { return !trimmedQuery(query).isEmpty(); }

QStringList queryTokens(const QString& query) {
    QStringList tokens;
    const QList<uint> codePoints = query.toLower().toUcs4();
    QList<uint> current;
    const auto flush = [&] {
        if (current.size() >= 2) tokens.append(QString::fromUcs4(reinterpret_cast<const char32_t*>(current.data()), current.size()));
        current.clear();
    };
    for (uint c : codePoints) {
        if (isWordCharacter(c)) {
            current.append(c);
        } else {
            flush();
        }
    }
    flush();
    return tokens;
}

double currentProgress(int count, int selectedIndex) {
    if (count < 2) return 1.0;
    return double(count - 1 - selectedIndex) / double(count - 1);
}

std::optional<int> indexAtProgress(int count, double progress) {
    if (count <= 0) return std::nullopt;
    const long k = std::lround(clampFraction(progress) * double(count - 1));
    return std::clamp(int(count - 1 - k), 0, count - 1);
}

std::optional<int> steppedIndex(int count, int selectedIndex, int delta) {
    if (count <= 0) return std::nullopt;
    const long long target = static_cast<long long>(selectedIndex) + delta;
    return int(std::clamp<long long>(target, 0, count - 1));
}

std::string frameCopyText(const vault::FrameRecord& record) {
    if (!record.ocrText.empty()) return record.ocrText;
    return record.appName + ": " + record.windowTitle;
}

QString matchCounterText(bool searching, int count, int selectedIndex) {
    if (searching) {
        return ui::Words::matchCount(count);
    }
    return QStringLiteral("%1 of %2").arg(selectedIndex + 1).arg(count);
}

EmptyState emptyStateFor(bool hasScreenRecordingPermission, bool searching, bool readFailed) {
    if (!hasScreenRecordingPermission) return EmptyState::noPermission;
    if (readFailed) return EmptyState::readFailed;
    return searching ? EmptyState::noMatch : EmptyState::nothingRecorded;
}

QString frameTitle(const vault::FrameRecord& record) {
    return QString::fromStdString(record.windowTitle.empty() ? record.appName : record.windowTitle);
}

QString maskedSecretChipText(int maskedSecretCount) {
    if (maskedSecretCount < 1) return {};
    if (maskedSecretCount == 1) return ui::Words::keyHidden();
    return ui::Words::secretsHidden(maskedSecretCount);
}

QString clockTime(double capturedAt) {
    const auto msecs = static_cast<qint64>(std::llround(capturedAt * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(msecs).toLocalTime().toString(QStringLiteral("HH:mm"));
}

QString snippetLine(const vault::FrameRecord& record, const QStringList& tokens) {
    if (!tokens.isEmpty()) {
        for (const vault::OCRLineBox& box : record.ocrBoxes) {
            const QString text = QString::fromStdString(box.text);
            if (containsAnyToken(text, tokens)) return text;
        }
        const QStringList lines = QString::fromStdString(record.ocrText).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& line : lines) {
            if (containsAnyToken(line, tokens)) return line;
        }
    }
    if (!record.windowTitle.empty()) return QString::fromStdString(record.windowTitle);
    return QString::fromStdString(record.appName);
}

QString matchCaption(const vault::FrameRecord& record) {
    if (record.windowTitle.empty()) return QString::fromStdString(record.appName);
    return QString::fromStdString(record.appName + ", " + record.windowTitle);
}

int graphemeCount(const std::string& text) {
    if (text.empty()) return 0;
    const QString string = QString::fromStdString(text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

int scrubberBarCount(int resultCount) { return std::min(std::max(resultCount, 24), 72); }

double scrubberBarPosition(int bar, int barCount) { return double(bar) / double(std::max(barCount - 1, 1)); }

std::optional<int> scrubberBarResultIndex(int bar, int barCount, int resultCount) {
    if (resultCount <= 0) return std::nullopt;
    const double p = scrubberBarPosition(bar, barCount);
    const long k = std::lround(p * double(std::max(resultCount - 1, 0)));
    return std::clamp(int(resultCount - 1 - k), 0, resultCount - 1);
}

double scrubberBarHeight(std::optional<int> textLength, bool hovered) {
    const double length = textLength ? double(*textLength) : 40.0;
    const double h = std::min(length / 1400.0, 1.0) * 22.0 + 8.0;
    return hovered ? std::min(h + 3.0, 32.0) : h;
}

bool scrubberBarHovered(std::optional<double> hoverFraction, double position) {
    return hoverFraction && std::abs(*hoverFraction - position) < 0.025;
}

double scrubberFraction(double x, double width) {
    if (width < 1) return clampFraction(x);
    return clampFraction(x / width);
}

double scrubberOffset(double fraction, double width) { return fraction * std::max(width - 2.0, 1.0); }

double scrubberBubbleCentre(double hoverOffset, double width) {
    return std::min(std::max(hoverOffset, 78.0), std::max(width - 78.0, 78.0));
}

namespace {

// The X key codes (evdev + 8) of the US keyboard's keys for the shortcut letters.
quint32 physicalKeyCode(char letter) {
    switch (letter) {
        case 'a': return 38;
        case 'c': return 54;
        case 'e': return 26;
        case 'p': return 33;
        case 'v': return 55;
        case 'x': return 53;
        case 'z': return 52;
        default: return 0;
    }
}

// Does the pressed key stand for `letter`? By the layout's character when it is a Latin letter (or any
// character that is not a letter: punctuation never falls back to the physical key, or Ctrl+. on Dvorak
// would export); by the US physical key only for letters of other scripts.
bool keyIsLetter(const PanelKey& key, char letter) {
    const int upper = letter - 'a' + 'A';
    if (key.key == upper) return true;
    if (key.key <= 0 || key.key > 0xFFFF) return false;
    const QChar c(static_cast<char16_t>(key.key));
    if (!c.isLetter() || c.script() == QChar::Script_Latin) return false;
    return key.nativeScanCode != 0 && key.nativeScanCode == physicalKeyCode(letter);
}

}  // namespace

PanelKeyRoute routePanelKey(const PanelKey& key, const std::optional<SearchFieldState>& field) {
    const Qt::KeyboardModifiers mods =
        key.modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool inField = field.has_value();
    const auto fieldOnly = [&](PanelKeyAction action) {
        return inField ? PanelKeyRoute{action, 0} : PanelKeyRoute{};
    };

    if (mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
        if (keyIsLetter(key, 'z')) return fieldOnly(PanelKeyAction::redo);
        return {};
    }
    if (mods == Qt::ControlModifier) {
        if (keyIsLetter(key, 'v')) return fieldOnly(PanelKeyAction::paste);
        if (keyIsLetter(key, 'a')) return fieldOnly(PanelKeyAction::selectAll);
        if (keyIsLetter(key, 'x')) return fieldOnly(PanelKeyAction::cut);
        if (keyIsLetter(key, 'z')) return fieldOnly(PanelKeyAction::undo);
        if (keyIsLetter(key, 'c')) {
            if (inField && field->selectionLength >= 1) return {PanelKeyAction::copyFieldSelection, 0};
            return {PanelKeyAction::copyFrameText, 0};
        }
        if (keyIsLetter(key, 'p')) return {PanelKeyAction::pin, 0};
        if (keyIsLetter(key, 'e')) return {PanelKeyAction::exportPNG, 0};
        if (key.key == Qt::Key_Backspace) return fieldOnly(PanelKeyAction::clearField);
        return {};
    }
    if (mods == Qt::NoModifier) {
        switch (key.key) {
            case Qt::Key_Escape:
                return {PanelKeyAction::escape, 0};
            case Qt::Key_Left:
                if (shouldLetTextEditorHandleHorizontalArrow(-1, field)) return {};
                return {PanelKeyAction::step, +1};
            case Qt::Key_Right:
                if (shouldLetTextEditorHandleHorizontalArrow(+1, field)) return {};
                return {PanelKeyAction::step, -1};
            case Qt::Key_Down:
                return {PanelKeyAction::step, +1};
            case Qt::Key_Up:
                return {PanelKeyAction::step, -1};
            default:
                return {};
        }
    }
    return {};
}

bool shouldLetTextEditorHandleHorizontalArrow(int direction, const std::optional<SearchFieldState>& field) {
    if (!field || field->length == 0) return false;
    if (field->selectionLength > 0) return true;
    if (direction >= 0) return field->caret < field->length;
    return field->caret > 0;
}

bool isHorizontalScroll(double dx, double dy) { return std::abs(dx) > std::abs(dy) && std::abs(dx) > 0.5; }

int WheelStepAccumulator::add(double delta) {
    if (!std::isfinite(delta)) return 0;
    remainder_ += delta;
    if (std::abs(remainder_) < kPointsPerStep) return 0;
    const int steps = static_cast<int>(std::trunc(remainder_ / kPointsPerStep));
    remainder_ -= steps * kPointsPerStep;
    return steps;
}

std::optional<QPoint> panelOrigin(QPoint pointer, const std::vector<ScreenArea>& screens, int primaryIndex,
                                  QSize window) {
    if (screens.empty()) return std::nullopt;
    const ScreenArea* chosen = nullptr;
    for (const ScreenArea& screen : screens) {
        if (screen.geometry.contains(pointer)) {
            chosen = &screen;
            break;
        }
    }
    if (!chosen && primaryIndex >= 0 && primaryIndex < int(screens.size())) chosen = &screens[size_t(primaryIndex)];
    if (!chosen) chosen = &screens.front();
    const QRectF area(chosen->availableGeometry);
    // Qt's y grows downwards: "24 points above the centre" is minus here.
    const double x = area.center().x() - window.width() * 0.5;
    const double y = area.center().y() - window.height() * 0.5 - 24.0;
    return QPoint(int(std::lround(x)), int(std::lround(y)));
}

}  // namespace tavorin::timeline
