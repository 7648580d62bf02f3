#pragma once

// The frame stage: a stored frame fitted to the space it is given without distortion, its corners rounded,
// and the recognised lines that match the current search marked on it. The geometry and the painting are
// plain functions here, shared by the Qt Quick stage (ProofStageItems.h) and the offline showcase.
// Pure functions; painting touches only the painter. Any thread.

#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <vector>

#include "vault/Records.h"

namespace tavorin::ui {

using vault::OCRLineBox;

// The boxes whose text, lower-cased, contains at least one of `tokens` as a substring, in their order.
// The tokens are compared as given: the caller lower-cases them (a token with capitals matches nothing).
// Empty when there are no tokens or no boxes.
std::vector<OCRLineBox> matchedBoxes(const std::vector<OCRLineBox>& boxes, const QStringList& tokens);

// One match mark on a stage of `stage` size: the box's rectangle (normalised, origin top left) scaled to
// the stage and held to at least 12 × 10, growing right and down from the box's top-left corner.
QRectF matchMarkRect(const OCRLineBox& box, const QSizeF& stage);
// The accent bar along the mark's bottom edge: as wide as the mark, 1.5 high, inside it.
QRectF matchMarkBar(const QRectF& mark);

// The marks for `matched` on a stage whose top-left corner is `stage.topLeft()`: each a rounded rectangle
// (radius 3, continuous corners) in the match highlight with the signal-coloured bar at its bottom.
void paintMatchMarks(QPainter& painter, const QRectF& stage, const std::vector<OCRLineBox>& matched);

// The rectangle the stage gives `imageSize` inside `offered`: aspect fit, centred.
QRectF proofStageRect(const QSizeF& imageSize, const QRectF& offered);

// The whole stage as a picture: the image fitted into `offered`, clipped to continuous corners of
// `cornerRadius`, with the marks of the boxes that match `tokens`.
void paintProofStage(QPainter& painter, const QRectF& offered, const QImage& image,
                     const std::vector<OCRLineBox>& boxes, const QStringList& tokens, qreal cornerRadius);

// Line boxes to and from QML: a list of {text, x, y, width, height} maps. Entries that are not maps, or
// whose numbers are missing or not finite, are left out.
QVariantList lineBoxesToVariant(const std::vector<OCRLineBox>& boxes);
std::vector<OCRLineBox> lineBoxesFromVariant(const QVariantList& list);

}  // namespace tavorin::ui
