#include "ui/StageFixtures.h"

#include <QFontMetricsF>
#include <QPainter>

#include "ui/Typography.h"

namespace tavorin::testing {

PaperFrame paperFrame() { return paperFrame({"Invoice 42 for March", "Total due: 1250 EUR", "Pay by transfer"}); }

PaperFrame paperFrame(const std::vector<std::string>& lines) {
    PaperFrame frame;
    frame.image = QImage(800, 400, QImage::Format_ARGB32);
    frame.image.fill(qRgb(250, 250, 247));
    QPainter painter(&frame.image);
    painter.setPen(QColor(30, 30, 30));
    const QFont font = ui::uiFont(28, QFont::Normal, &frame.image);
    painter.setFont(font);
    const QFontMetricsF metrics(font, &frame.image);
    // Three lines 100 apart; more share the height.
    const int spacing = lines.size() <= 3 ? 100 : 340 / static_cast<int>(lines.size());
    int y = lines.size() <= 3 ? 70 : 40 + spacing / 2;
    for (const std::string& line : lines) {
        const QString text = QString::fromStdString(line);
        painter.drawText(QPointF(40, y), text);
        const qreal width = metrics.horizontalAdvance(text);
        frame.boxes.push_back({line, 40 / 800.0, (y - metrics.ascent()) / 400.0, width / 800.0,
                               (metrics.ascent() + metrics.descent()) / 400.0});
        y += spacing;
    }
    painter.end();
    return frame;
}

QPoint caretPoint(const PaperFrame& frame, int line, int offset, QPointF origin) {
    const QFont font = ui::uiFont(28, QFont::Normal, &frame.image);
    const QFontMetricsF metrics(font, &frame.image);
    const vault::OCRLineBox& b = frame.boxes[static_cast<size_t>(line)];
    const QString text = QString::fromStdString(b.text);
    const qreal x =
        b.x * 800 + b.width * 800 * metrics.horizontalAdvance(text.left(offset)) / metrics.horizontalAdvance(text);
    return (origin + QPointF(x, (b.y + b.height / 2) * 400)).toPoint();
}

VaultWithFrame::VaultWithFrame(const std::vector<vault::OCRLineBox>& boxes) {
    database = vault::VaultDatabase::open(dir / "vault.sqlite", std::nullopt,
                                          vault::VaultDatabase::OpenMode::readWriteCreate, keys);
    vault::FrameInsert insert;
    insert.capturedAt = 1'700'000'000;
    insert.appID = "org.example.Ledger";
    insert.appName = "Ledger";
    insert.windowTitle = "March";
    insert.ocrText = "Invoice 42 for March\nTotal due: 1250 EUR\nPay by transfer";
    insert.ocrBoxes = boxes;
    frameID = database->insertFrame(insert).id;
}

}  // namespace tavorin::testing
