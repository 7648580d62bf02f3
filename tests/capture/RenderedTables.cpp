#include "RenderedTables.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <cstring>

#include "RenderedFrames.h"

namespace tavorin::testframes {

namespace {

QFont font(const char* family, int pixelSize, bool bold = false) {
    QFont f{QString::fromLatin1(family)};
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}

Image toImage(const QImage& canvas) {
    Image out = Image::make(canvas.width(), canvas.height());
    for (int y = 0; y < canvas.height(); ++y)
        std::memcpy(out.row(y), canvas.constScanLine(y), static_cast<std::size_t>(canvas.width()) * 4);
    return out;
}

// Text placed in a cell: left-aligned, or right-aligned as figures are, vertically centred.
void cellText(QPainter& p, const QRect& cell, const QString& text, bool right, int padding) {
    p.drawText(cell.adjusted(padding, 0, -padding, 0), Qt::AlignVCenter | (right ? Qt::AlignRight : Qt::AlignLeft),
               text);
}

}  // namespace

Image renderSpreadsheet(int width, int height) {
    ensureGuiApplication();
    QImage canvas(width, height, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    QPainter p(&canvas);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.fillRect(0, 0, width, 44, QColor(0xf3, 0xf3, 0xf3));
    p.setPen(QColor(0x30, 0x30, 0x30));
    p.setFont(font("Noto Sans", 15));
    p.drawText(QRect(0, 0, width, 44), Qt::AlignCenter, QStringLiteral("budget-2026.ods — Spreadsheet"));

    const int left = 48, top = 80, rowHeight = 28, columnWidth = 150, headerHeight = 26;
    const QStringList letters = {"A", "B", "C", "D", "E", "F"};
    const QList<QStringList> cells = {
        {"Region", "Q1", "Q2", "Q3", "Total"},      {"North", "1,250", "980", "1,430", "3,660"},
        {"South", "2,100", "1,875", "2,320", "6,295"}, {"East", "760", "1,040", "890", "2,690"},
        {"West", "1,515", "1,660", "1,205", "4,380"},  {"Central", "430", "615", "702", "1,747"},
    };
    const int rows = 9;
    const QColor headerFill(0xe8, 0xe8, 0xe8), gridColour(0xc8, 0xc8, 0xc8), headerText(0x55, 0x55, 0x55);
    // Headers: column letters across the top, row numbers down the left.
    p.fillRect(left, top, columnWidth * letters.size(), headerHeight, headerFill);
    p.fillRect(0, top + headerHeight, left, rowHeight * rows, headerFill);
    p.setFont(font("Noto Sans", 13));
    p.setPen(headerText);
    for (int c = 0; c < letters.size(); ++c)
        p.drawText(QRect(left + c * columnWidth, top, columnWidth, headerHeight), Qt::AlignCenter, letters[c]);
    for (int r = 0; r < rows; ++r)
        p.drawText(QRect(0, top + headerHeight + r * rowHeight, left, rowHeight), Qt::AlignCenter,
                   QString::number(r + 1));
    // The grid.
    p.setPen(gridColour);
    for (int c = 0; c <= letters.size(); ++c)
        p.drawLine(left + c * columnWidth, top, left + c * columnWidth, top + headerHeight + rows * rowHeight);
    for (int r = 0; r <= rows; ++r)
        p.drawLine(0, top + headerHeight + r * rowHeight, left + columnWidth * letters.size(),
                   top + headerHeight + r * rowHeight);
    // The figures: the header row in bold, names left, numbers right.
    p.setPen(QColor(0x10, 0x10, 0x10));
    for (int r = 0; r < cells.size(); ++r) {
        p.setFont(font("Noto Sans", 15, r == 0));
        for (int c = 0; c < cells[r].size(); ++c) {
            const QRect cell(left + c * columnWidth, top + headerHeight + r * rowHeight, columnWidth, rowHeight);
            cellText(p, cell, cells[r][c], r > 0 && c > 0, 6);
        }
    }
    p.end();
    return toImage(canvas);
}

Image renderHtmlTable(const std::string& tokenCell, int width, int height) {
    ensureGuiApplication();
    QImage canvas(width, height, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    QPainter p(&canvas);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    const QColor ink(0x20, 0x21, 0x24);
    p.setPen(ink);
    p.setFont(font("Noto Sans", 28, true));
    p.drawText(80, 80, QStringLiteral("Order history"));
    p.setFont(font("Noto Sans", 17));
    p.drawText(80, 124, QStringLiteral("Every order of the last twelve months, with the date it was placed and the"));
    p.drawText(80, 150, QStringLiteral("reference to quote when you write to our support team about it."));

    const QStringList header = {"Order", "Placed on", "Items", "Reference", "Total"};
    const QList<QStringList> rows = {
        {"#1042", "3 Nov 2026", "Desk lamp", "INV-2026-101", "€49.90"},
        {"#1057", "18 Nov 2026", "Standing desk frame", "INV-2026-107", "€389.00"},
        {"#1063", "2 Dec 2026", "Cable tray", "INV-2026-112", "€24.50"},
        {"#1071", "9 Dec 2026", "Monitor arm", QString::fromStdString(tokenCell), "€119.00"},
    };
    const int widths[] = {120, 170, 250, 480, 120};
    const int left = 80, top = 184, rowHeight = 48;
    const QColor border(0xdd, 0xdd, 0xdd);
    int total = 0;
    for (int w : widths) total += w;
    p.fillRect(left, top, total, rowHeight, QColor(0xf1, 0xf3, 0xf4));
    p.setPen(border);
    for (int r = 0; r <= rows.size() + 1; ++r) p.drawLine(left, top + r * rowHeight, left + total, top + r * rowHeight);
    for (int r = 0; r <= rows.size(); ++r) {
        int x = left;
        p.setPen(ink);
        p.setFont(font("Noto Sans", 16, r == 0));
        const QStringList& texts = r == 0 ? header : rows[r - 1];
        for (int c = 0; c < texts.size(); ++c) {
            cellText(p, QRect(x, top + r * rowHeight, widths[c], rowHeight), texts[c], c == 4 && r > 0, 14);
            x += widths[c];
        }
    }
    p.setPen(ink);
    p.setFont(font("Noto Sans", 17));
    const int below = top + (static_cast<int>(rows.size()) + 1) * rowHeight + 48;
    p.drawText(80, below, QStringLiteral("Questions about an order? Our support team answers within one working day,"));
    p.drawText(80, below + 26, QStringLiteral("and returns are free for thirty days after delivery."));
    p.end();
    return toImage(canvas);
}

std::vector<std::string> lsLongListing() {
    return {
        "anna@workstation:~/projects$ ls -l",
        "total 48",
        "drwxr-xr-x 2 anna anna   4096 Dec 14 09:12 assets",
        "-rw-r--r-- 1 anna anna   1873 Dec 15 11:40 CMakeLists.txt",
        "-rw-r--r-- 1 anna staff   220 Nov  3 17:05 LICENSE",
        "-rwxr-xr-x 1 anna anna  18544 Dec 15 12:01 build.sh",
        "drwxr-xr-x 5 anna anna   4096 Dec 12 16:27 src",
        "-rw-r--r-- 1 anna anna    962 Oct 28  2025 README.md",
        "anna@workstation:~/projects$",
    };
}

}  // namespace tavorin::testframes
