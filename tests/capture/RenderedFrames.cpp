#include "RenderedFrames.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace tavorin::testframes {

std::string DrawnLine::text() const {
    std::string out;
    for (const TextRun& r : runs) out += r.text;
    return out;
}

void ensureGuiApplication() {
    static std::unique_ptr<QGuiApplication> app = [] {
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "tavorin-test-frames";
        static char* argv[] = {name, nullptr};
        return std::make_unique<QGuiApplication>(argc, argv);
    }();
    (void)app;
}

namespace {

// Draws on the frame and, for secret runs, on a second image that records exactly which pixels hold a
// secret's ink.
class Canvas {
  public:
    Canvas(int width, int height, QColor background)
        : frame_(width, height, QImage::Format_ARGB32_Premultiplied),
          ink_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0) {
        frame_.fill(background);
        painter_.begin(&frame_);
        painter_.setRenderHint(QPainter::TextAntialiasing, true);
    }

    QPainter& painter() { return painter_; }

    void fill(int x, int y, int w, int h, QColor color) { painter_.fillRect(x, y, w, h, color); }

    // `baseline` is the y of the text baseline.
    void line(int x, int baseline, const std::vector<TextRun>& runs, const QFont& font, QColor color) {
        painter_.setFont(font);
        painter_.setPen(color);
        const QFontMetrics metrics(font);
        int cursor = x;
        for (const TextRun& run : runs) {
            const QString s = QString::fromStdString(run.text);
            painter_.drawText(cursor, baseline, s);
            if (run.secret) recordInk(cursor, baseline, s, font);
            cursor += metrics.horizontalAdvance(s);
        }
        DrawnLine drawn;
        drawn.runs = runs;
        drawn.x = x;
        drawn.y = baseline - metrics.ascent();
        drawn.width = cursor - x;
        drawn.height = metrics.height();
        lines_.push_back(std::move(drawn));
    }

    RenderedFrame finish() {
        painter_.end();
        RenderedFrame out;
        out.image = Image::make(frame_.width(), frame_.height());
        for (int y = 0; y < frame_.height(); ++y) {
            std::memcpy(out.image.row(y), frame_.constScanLine(y),
                        static_cast<std::size_t>(frame_.width()) * 4);
        }
        out.secretInk = std::move(ink_);
        out.lines = std::move(lines_);
        out.secrets = std::move(secrets_);
        return out;
    }

  private:
    // Draws the secret alone, exactly where it went on the frame, and marks its legible ink (faint
    // anti-aliasing fringes are not) with the secret's number.
    void recordInk(int x, int baseline, const QString& s, const QFont& font) {
        const QFontMetrics metrics(font);
        const QRect bounds = metrics.boundingRect(s).translated(x, baseline).adjusted(-2, -2, 2, 2);
        QImage ink(bounds.size(), QImage::Format_Grayscale8);
        ink.fill(Qt::black);
        QPainter p(&ink);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(x - bounds.x(), baseline - bounds.y(), s);
        p.end();
        const auto id = static_cast<unsigned char>(secrets_.size() + 1);
        secrets_.push_back(s.toStdString());
        for (int y = 0; y < ink.height(); ++y) {
            const int fy = bounds.y() + y;
            if (fy < 0 || fy >= frame_.height()) continue;
            const uchar* row = ink.constScanLine(y);
            for (int ix = 0; ix < ink.width(); ++ix) {
                const int fx = bounds.x() + ix;
                if (fx < 0 || fx >= frame_.width() || row[ix] < 64) continue;
                ink_[static_cast<std::size_t>(fy) * static_cast<std::size_t>(frame_.width()) + fx] = id;
            }
        }
    }

    QImage frame_;
    std::vector<unsigned char> ink_;
    QPainter painter_;
    std::vector<DrawnLine> lines_;
    std::vector<std::string> secrets_;
};

QFont font(const char* family, int pixelSize, bool bold = false) {
    QFont f(family);
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}

const std::vector<std::string>& editorSource() {
    static const std::vector<std::string> lines = {
        "import json",
        "from pathlib import Path",
        "",
        "",
        "class InventoryReport:",
        "    \"\"\"Summarises stock levels per warehouse.\"\"\"",
        "",
        "    def __init__(self, source: Path, threshold: int = 12):",
        "        self.source = source",
        "        self.threshold = threshold",
        "        self.items = json.loads(source.read_text())",
        "",
        "    def low_stock(self):",
        "        return [item for item in self.items if item[\"count\"] < self.threshold]",
        "",
        "    def totals_by_warehouse(self):",
        "        totals = {}",
        "        for item in self.items:",
        "            warehouse = item[\"warehouse\"]",
        "            totals[warehouse] = totals.get(warehouse, 0) + item[\"count\"]",
        "        return totals",
        "",
        "",
        "if __name__ == \"__main__\":",
        "    report = InventoryReport(Path(\"stock.json\"))",
        "    print(report.totals_by_warehouse())",
    };
    return lines;
}

RenderedFrame editorFrame(int changedLine, const std::string& replacement, int width, int height) {
    ensureGuiApplication();
    Canvas canvas(width, height, QColor(0xfa, 0xfa, 0xfa));
    const QFont ui = font("DejaVu Sans", 15);
    const QFont code = font("DejaVu Sans Mono", 16);
    // Title bar, tab strip, side bar.
    canvas.fill(0, 0, width, 36, QColor(0xe8, 0xe8, 0xe8));
    canvas.line(width / 2 - 120, 24, {{"inventory_report.py - Editor"}}, ui, QColor(0x33, 0x33, 0x33));
    canvas.fill(0, 36, width, 34, QColor(0xf0, 0xf0, 0xf0));
    canvas.fill(260, 36, 220, 34, QColor(0xfa, 0xfa, 0xfa));
    canvas.line(280, 59, {{"inventory_report.py"}}, ui, QColor(0x22, 0x22, 0x22));
    canvas.fill(0, 70, 250, height - 70, QColor(0xf3, 0xf3, 0xf3));
    int y = 104;
    for (const char* entry : {"EXPLORER", "inventory_report.py", "stock.json", "README.md", "tests"}) {
        canvas.line(20, y, {{entry}}, ui, QColor(0x44, 0x44, 0x44));
        y += 30;
    }
    const auto& source = editorSource();
    const int lineHeight = 26;
    for (std::size_t i = 0; i < source.size(); ++i) {
        const int baseline = 110 + static_cast<int>(i) * lineHeight;
        if (baseline > height - 40) break;
        canvas.line(270, baseline, {{std::to_string(i + 1)}}, code, QColor(0x99, 0x99, 0x99));
        const std::string& text = static_cast<int>(i) == changedLine ? replacement : source[i];
        if (!text.empty()) canvas.line(330, baseline, {{text}}, code, QColor(0x1f, 0x1f, 0x1f));
    }
    canvas.fill(0, height - 28, width, 28, QColor(0x00, 0x7a, 0xcc));
    canvas.line(16, height - 9, {{"Ln 14, Col 9   Spaces: 4   UTF-8   Python"}}, ui, Qt::white);
    return canvas.finish();
}

}  // namespace

RenderedFrame renderEditor(int width, int height) {
    return editorFrame(-1, "", width, height);
}

RenderedFrame renderEditorWithLine(int changedLine, const std::string& replacement, int width, int height) {
    return editorFrame(changedLine, replacement, width, height);
}

RenderedFrame renderTerminalLines(const std::vector<std::vector<TextRun>>& lines, int fontPixelSize, int width,
                                  int height) {
    ensureGuiApplication();
    Canvas canvas(width, height, QColor(0x1e, 0x1e, 0x1e));
    const QFont mono = font("DejaVu Sans Mono", fontPixelSize);
    const int lineHeight = QFontMetrics(mono).lineSpacing();
    int baseline = 8 + QFontMetrics(mono).ascent();
    for (const auto& runs : lines) {
        if (baseline + QFontMetrics(mono).descent() >= height) break;
        if (!runs.empty()) canvas.line(8, baseline, runs, mono, QColor(0xe6, 0xe6, 0xe6));
        baseline += lineHeight;
    }
    return canvas.finish();
}

RenderedFrame renderTerminal(bool withEndMarker, int width, int height, int fontSize) {
    ensureGuiApplication();
    Canvas canvas(width, height, QColor(0x1e, 0x1e, 0x1e));
    const QFont ui = font("DejaVu Sans", 15);
    const QFont mono = font("DejaVu Sans Mono", fontSize);
    const QColor text(0xe6, 0xe6, 0xe6);
    const QColor prompt(0x8a, 0xe2, 0x34);
    canvas.fill(0, 0, width, 36, QColor(0x2d, 0x2d, 0x2d));
    canvas.line(width / 2 - 90, 24, {{"anna@workstation: ~/deploy"}}, ui, QColor(0xdd, 0xdd, 0xdd));

    std::vector<std::vector<TextRun>> lines = {
        {{"anna@workstation:~/deploy$ ", false}, {"cat .env", false}},
        {{"OPENAI_API_KEY=", false}, {"sk-proj-Xq7Lm2Vt9RbWc4Ns8KdYh3Jf", true}},
        {{"STRIPE_SECRET_KEY=", false}, {"sk_live_51HcRtBq8ZmX2wLpN4vK7yT", true}},
        {{"AWS_ACCESS_KEY_ID=", false}, {"AKIAZ7QPLM3XRWT5KD2N", true}},
        {{"GITHUB_TOKEN=", false}, {"ghp_Rk4Tz9WmQ2xLb7NcVp5Hs8Dj3Fg6YaE1", true}},
        {{"SLACK_BOT_TOKEN=", false}, {"xoxb-2847193650-Kf8Wq3Lz7Rt2", true}},
        {{"DATABASE_HOST=db.internal.example", false}},
        {{"anna@workstation:~/deploy$ ", false}, {"cat deploy_key", false}},
    };
    const int lineHeight = fontSize * 7 / 4;
    int baseline = 40 + lineHeight;
    for (const auto& runs : lines) {
        canvas.line(18, baseline, runs, mono, runs.front().text.rfind("anna@", 0) == 0 ? prompt : text);
        baseline += lineHeight;
    }
    std::vector<std::string> block = {
        "-----BEGIN OPENSSH PRIVATE KEY-----",
        "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW",
        "QyNTUxOQAAACDh7Yq0n5XkLqW3Rz9TbVc2Mf8Hs1Pj6Ud4Ka0Ne7GxwAAAJgJd3pCCXd6",
        "QgAAAAtzc2gtZWQyNTUxOQAAACDh7Yq0n5XkLqW3Rz9TbVc2Mf8Hs1Pj6Ud4Ka0Ne7Gx",
        "AAAAEC2Tq8Lm4Vn0Wp7Xr3Ys5Zt1Au9Bv6Cw2Dx8Ey4Fz0Ga4Hb7Ic1Jd5Ke9Lf3Mg6Nh",
    };
    if (withEndMarker) block.push_back("-----END OPENSSH PRIVATE KEY-----");
    for (const std::string& l : block) {
        canvas.line(18, baseline, {{l, true}}, mono, text);
        baseline += lineHeight;
    }
    if (withEndMarker) {
        canvas.line(18, baseline, {{"anna@workstation:~/deploy$ ", false}, {"make deploy", false}}, mono,
                    prompt);
        baseline += lineHeight;
        canvas.line(18, baseline, {{"Deploying release 2024.06.3 to production cluster", false}}, mono, text);
    }
    return canvas.finish();
}

RenderedFrame renderPlainTerminal(const std::vector<std::string>& lines, int width, int height) {
    ensureGuiApplication();
    Canvas canvas(width, height, Qt::white);
    const QFont mono = font("DejaVu Sans Mono", 16);
    constexpr int lineHeight = 20;
    int baseline = 16;
    for (const std::string& l : lines) {
        canvas.line(2, baseline, {{l}}, mono, Qt::black);
        baseline += lineHeight;
    }
    const QFontMetrics metrics(mono);
    const int advance = metrics.horizontalAdvance(QString::fromStdString(lines.empty() ? "" : lines.back()));
    canvas.fill(2 + advance, baseline - lineHeight - 14, 9, 18, Qt::black);
    return canvas.finish();
}

RenderedFrame renderBrowser(int width, int height) {
    ensureGuiApplication();
    Canvas canvas(width, height, Qt::white);
    const QFont ui = font("DejaVu Sans", 15);
    const QFont heading = font("DejaVu Sans", 30, true);
    const QFont body = font("DejaVu Sans", 18);
    const QFont mono = font("DejaVu Sans Mono", 16);
    // Tab strip and toolbar with the address.
    canvas.fill(0, 0, width, 40, QColor(0xde, 0xe1, 0xe6));
    canvas.fill(12, 6, 300, 34, Qt::white);
    canvas.line(28, 28, {{"Support ticket #4821"}}, ui, QColor(0x20, 0x20, 0x20));
    canvas.fill(0, 40, width, 48, Qt::white);
    canvas.fill(120, 48, width - 240, 32, QColor(0xf1, 0xf3, 0xf4));
    canvas.line(140, 70, {{"https://support.example.com/tickets/4821"}}, ui, QColor(0x20, 0x20, 0x20));
    canvas.fill(0, 88, width, 1, QColor(0xcc, 0xcc, 0xcc));

    const QColor ink(0x20, 0x21, 0x24);
    canvas.line(200, 170, {{"Login fails after password reset"}}, heading, ink);
    int baseline = 230;
    for (const char* l : {"Reported by Anna Schmidt on 12 June. The customer cannot sign in to the",
                          "dashboard since the password reset and sees the message Session expired.",
                          "Please reply to the customer directly at the address below."}) {
        canvas.line(200, baseline, {{l}}, body, ink);
        baseline += 34;
    }
    baseline += 20;
    canvas.line(200, baseline, {{"Contact: "}, {"anna.schmidt@example.org"}}, body, ink);
    baseline += 60;
    canvas.line(200, baseline, {{"Session token from the request headers:"}}, body, ink);
    baseline += 16;
    canvas.fill(190, baseline, 1400, 56, QColor(0xf6, 0xf8, 0xfa));
    baseline += 36;
    canvas.line(
        206, baseline,
        {{"Bearer "},
         {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiI0ODIxIiwibmFtZSI6IkFubmEifQ.Xb7Kq2LmN9pRt4Vw8YzA1c", true}},
        mono, ink);
    baseline += 70;
    canvas.line(200, baseline, {{"Status: open     Priority: high     Assigned to: Support Team"}}, body,
                ink);
    return canvas.finish();
}

}  // namespace tavorin::testframes
