#include "ui/ProofStage.h"

#include <QVariantMap>

#include <algorithm>
#include <cmath>

#include "ui/Palette.h"
#include "ui/Shapes.h"

namespace tavorin::ui {

std::vector<OCRLineBox> matchedBoxes(const std::vector<OCRLineBox>& boxes, const QStringList& tokens) {
    std::vector<OCRLineBox> matched;
    if (tokens.isEmpty()) return matched;
    for (const OCRLineBox& box : boxes) {
        const QString text = QString::fromStdString(box.text).toLower();
        const bool hit = std::any_of(tokens.begin(), tokens.end(),
                                     [&](const QString& token) { return text.contains(token, Qt::CaseSensitive); });
        if (hit) matched.push_back(box);
    }
    return matched;
}

QRectF matchMarkRect(const OCRLineBox& box, const QSizeF& stage) {
    const qreal width = std::max<qreal>(box.width * stage.width(), 12);
    const qreal height = std::max<qreal>(box.height * stage.height(), 10);
    // Centred at (x·W + width/2, y·H + height/2): the top-left corner stays on the box's corner.
    return QRectF(box.x * stage.width(), box.y * stage.height(), width, height);
}

QRectF matchMarkBar(const QRectF& mark) { return QRectF(mark.left(), mark.bottom() - 1.5, mark.width(), 1.5); }

void paintMatchMarks(QPainter& painter, const QRectF& stage, const std::vector<OCRLineBox>& matched) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.translate(stage.topLeft());
    for (const OCRLineBox& box : matched) {
        const QRectF mark = matchMarkRect(box, stage.size());
        painter.fillPath(continuousRoundedRect(mark, 3), Palette::matchHighlight());
        painter.fillRect(matchMarkBar(mark), Palette::signal());
    }
    painter.restore();
}

QRectF proofStageRect(const QSizeF& imageSize, const QRectF& offered) {
    return aspectFitRect(stageAspectRatio(imageSize), offered);
}

void paintProofStage(QPainter& painter, const QRectF& offered, const QImage& image,
                     const std::vector<OCRLineBox>& boxes, const QStringList& tokens, qreal cornerRadius) {
    const QRectF stage = proofStageRect(image.size(), offered);
    if (stage.isEmpty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.setClipPath(continuousRoundedRect(stage, cornerRadius), Qt::IntersectClip);
    if (!image.isNull()) painter.drawImage(stage, image);
    const std::vector<OCRLineBox> matched = matchedBoxes(boxes, tokens);
    if (!matched.empty()) paintMatchMarks(painter, stage, matched);
    painter.restore();
}

QVariantList lineBoxesToVariant(const std::vector<OCRLineBox>& boxes) {
    QVariantList list;
    list.reserve(static_cast<qsizetype>(boxes.size()));
    for (const OCRLineBox& box : boxes) {
        list.append(QVariantMap{{QStringLiteral("text"), QString::fromStdString(box.text)},
                                {QStringLiteral("x"), box.x},
                                {QStringLiteral("y"), box.y},
                                {QStringLiteral("width"), box.width},
                                {QStringLiteral("height"), box.height}});
    }
    return list;
}

std::vector<OCRLineBox> lineBoxesFromVariant(const QVariantList& list) {
    std::vector<OCRLineBox> boxes;
    for (const QVariant& entry : list) {
        if (!entry.canConvert<QVariantMap>()) continue;
        const QVariantMap map = entry.toMap();
        OCRLineBox box;
        box.text = map.value(QStringLiteral("text")).toString().toStdString();
        bool ok = true;
        for (auto [key, field] : {std::pair{"x", &box.x}, std::pair{"y", &box.y}, std::pair{"width", &box.width},
                                  std::pair{"height", &box.height}}) {
            bool converted = false;
            *field = map.value(QLatin1String(key)).toDouble(&converted);
            ok = ok && converted && std::isfinite(*field);
        }
        if (ok) boxes.push_back(std::move(box));
    }
    return boxes;
}

}  // namespace tavorin::ui
