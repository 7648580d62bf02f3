#pragma once

// A frame to put on a stage: a picture of three lines of text, the line boxes a recogniser finds for it,
// and a private vault that stores them the way the capture pipeline does.

#include <QImage>
#include <QPoint>
#include <QPointF>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/TempDir.h"
#include "vault/Records.h"
#include "vault/VaultDatabase.h"
#include "vault/VaultKeyProvider.h"

namespace tavorin::testing {

// 800 × 400: "Invoice 42 for March", "Total due: 1250 EUR", "Pay by transfer", 28 px Noto Sans, 100 apart.
struct PaperFrame {
    QImage image;
    std::vector<vault::OCRLineBox> boxes;
};
PaperFrame paperFrame();
// The same paper with other lines; more than three share the height (at most six fit).
PaperFrame paperFrame(const std::vector<std::string>& lines);

// Where the caret before `offset` of line `line` lies on a stage showing the frame at 800 × 400 whose
// top-left corner is `origin`.
QPoint caretPoint(const PaperFrame& frame, int line, int offset, QPointF origin);

struct VaultWithFrame {
    TempDir dir;
    vault::InMemoryVaultKeyProvider keys;
    std::shared_ptr<vault::VaultDatabase> database;
    std::int64_t frameID = 0;
    explicit VaultWithFrame(const std::vector<vault::OCRLineBox>& boxes);
};

}  // namespace tavorin::testing
