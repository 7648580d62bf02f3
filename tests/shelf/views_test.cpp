// The shelf's window and views on the offscreen platform: the closed and open looks of both forms, the
// header's count, the empty state, the card's caption and thumbnail, and which presses reach the pills.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>

#include "ShelfFixtures.h"
#include "shelf/TopShelfPanel.h"
#include "shelf/TopShelfViewModel.h"
#include "shelf/ShelfItems.h"
#include "support/X11Session.h"
#include "ui/Glass.h"

namespace tavorin::shelf {
namespace {

QGuiApplication& app() {
    static int argc = 1;
    static char name[] = "tavorin-shelf-views-test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* instance = [] {
        auto* a = new QGuiApplication(argc, argv);
        ui::setGlassModeOverride(ui::GlassMode::opaque);
        return a;
    }();
    return *instance;
}

bool settle(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        QTest::qWait(10);
    }
    return done();
}

QImage save(QQuickWindow& window, const std::string& name) {
    const QImage image = window.grabWindow();
    image.save(QString::fromStdString((testing::testOutputDirectory() / (name + ".png")).string()));
    return image;
}

constexpr QRgb kBackdrop = 0xffff00ff;

QPoint centreOf(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint(); }

// Every Qt Quick item below `root` whose objectName is `name`.
QList<QQuickItem*> itemsNamed(QQuickItem* root, const QString& name) {
    QList<QQuickItem*> found;
    if (!root) return found;
    if (root->objectName() == name) found.append(root);
    for (QQuickItem* child : root->childItems()) found += itemsNamed(child, name);
    return found;
}

struct Recorded {
    std::vector<std::int64_t> selected;
    std::vector<std::pair<std::int64_t, std::optional<QPointF>>> pinned;
    std::vector<std::int64_t> copied;
    int searches = 0;
};

class ShelfViewsTest : public ::testing::Test {
  protected:
    ShelfViewsTest() {
        app();
        ShelfActions actions;
        actions.selectFrame = [this](std::int64_t id) { recorded.selected.push_back(id); };
        actions.openSearch = [this] { ++recorded.searches; };
        actions.pinFrame = [this](const vault::FrameRecord& r, std::optional<QPointF> p) { recorded.pinned.emplace_back(r.id, p); };
        actions.copyFrameText = [this](const vault::FrameRecord& r) { recorded.copied.push_back(r.id); };
        panel = std::make_unique<TopShelfPanel>(YUpRect{216, 580, 848, 220}, model, vault.database, actions);
        // Offscreen grabs have no alpha channel: a loud backdrop shows where the shelf draws nothing.
        panel->setColor(QColor(kBackdrop));
        panel->setIgnoresMouseEvents(false);
        panel->orderFrontRegardless();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    }
    QQuickItem* root() { return panel->contentItem(); }
    QQuickItem* one(const char* name) {
        const auto found = itemsNamed(root(), QString::fromLatin1(name));
        return found.isEmpty() ? nullptr : found.first();
    }
    void showRecords() { model.setRecentRecords(vault.database->recentFrames(std::nullopt, std::nullopt, 24, false)); }

    testing::ShelfVault vault;
    TopShelfViewModel model;
    Recorded recorded;
    std::unique_ptr<TopShelfPanel> panel;
};

TEST_F(ShelfViewsTest, ClosedTheGlassCardIsInvisibleOpenItShowsTheHeaderCountAndCards) {
    vault.add(1'700'000'000, "Editor", "notes.txt", "one", 0xd04040);
    vault.add(1'700'000'060, "Mail", "", "two", 0x4060d0);
    vault.add(1'700'000'120, "Terminal", "build", "three");  // no picture: the placeholder
    showRecords();
    EXPECT_EQ(panel->size(), QSize(848, 220));
    QQuickItem* glass = one("glassCard");
    ASSERT_TRUE(glass);
    EXPECT_EQ(glass->opacity(), 0);
    EXPECT_NEAR(glass->scale(), 0.96, 1e-9);
    const QImage closed = save(*panel, "closed");
    EXPECT_EQ(closed.pixel(424, 110), kBackdrop);

    model.setExpanded(true, TopShelfViewModel::Animation::none);
    ASSERT_TRUE(settle([&] { return glass->opacity() == 1; }));
    QQuickItem* count = one("frameCount");
    ASSERT_TRUE(count);
    EXPECT_TRUE(count->isVisible());
    EXPECT_EQ(count->property("text").toString(), "3 frames");
    EXPECT_FALSE(one("emptyText")->isVisible());
    const auto cards = itemsNamed(root(), "frameCard");
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(cards[0]->size(), QSizeF(182, 148));
    // Newest first; the frame without a title shows its application's name.
    const auto titles = itemsNamed(root(), "cardTitle");
    EXPECT_EQ(titles[0]->property("text").toString(), "build");
    EXPECT_EQ(titles[1]->property("text").toString(), "Mail");
    const auto thumbnails = itemsNamed(root(), "thumbnail");
    ASSERT_TRUE(settle([&] { return thumbnails[1]->property("hasImage").toBool() && thumbnails[2]->property("hasImage").toBool(); }));
    EXPECT_FALSE(thumbnails[0]->property("hasImage").toBool());
    EXPECT_TRUE(itemsNamed(root(), "placeholder")[0]->isVisible());
    const QImage open = save(*panel, "open-with-cards");
    // The first card's thumbnail area shows its placeholder on the card colour, the second its blue frame.
    const QPoint second = centreOf(thumbnails[1]);
    EXPECT_GT(qBlue(open.pixel(second)), 150);
    EXPECT_LT(qRed(open.pixel(second)), 100);

    // One frame is counted in the singular.
    vault.database->close();
    testing::ShelfVault single;
    single.add(1'700'000'000, "Editor", "a", "x");
    model.setRecentRecords(single.database->recentFrames(std::nullopt, std::nullopt, 24, false));
    ASSERT_TRUE(settle([&] { return count->property("text").toString() == "1 frame"; }));
}

TEST_F(ShelfViewsTest, WithoutFramesTheHeaderHasNoCountAndTheEmptyTextIsCentred) {
    model.setExpanded(true, TopShelfViewModel::Animation::none);
    ASSERT_TRUE(settle([&] { return one("glassCard")->opacity() == 1; }));
    EXPECT_FALSE(one("frameCount")->isVisible());
    QQuickItem* empty = one("emptyText");
    ASSERT_TRUE(empty && empty->isVisible());
    EXPECT_EQ(empty->property("text").toString(), "No recent screen frames yet.");
    EXPECT_NEAR(centreOf(empty).x(), 424, 1);
    EXPECT_TRUE(one("searchButton")->isVisible());
    save(*panel, "open-empty");
    QTest::mouseClick(panel.get(), Qt::LeftButton, {}, centreOf(one("searchButton")));
    EXPECT_EQ(recorded.searches, 1);
}

TEST_F(ShelfViewsTest, PillsTakePressesOnlyWhileTheCardIsHoveredElseThePictureIsClicked) {
    const auto frame = vault.add(1'700'000'000, "Editor", "notes.txt", "one", 0x40a060);
    showRecords();
    model.setExpanded(true, TopShelfViewModel::Animation::none);
    ASSERT_TRUE(settle([&] { return one("glassCard")->opacity() == 1; }));
    // The row makes the card for a new frame when it next lays itself out.
    ASSERT_TRUE(settle([&] { return one("frameCard") != nullptr; }));
    QQuickItem* card = one("frameCard");
    QQuickItem* pin = one("pinPill");
    QQuickItem* copy = one("copyPill");
    ASSERT_TRUE(card && pin && copy);

    // Not hovered: the bar is invisible and takes no presses; a click on the picture opens the frame.
    EXPECT_FALSE(card->property("isHovered").toBool());
    EXPECT_FALSE(pin->isEnabled());
    EXPECT_FALSE(copy->isEnabled());
    EXPECT_EQ(one("buttonBar")->opacity(), 0);
    QQuickItem* thumbnail = one("thumbnail");
    QTest::mouseClick(panel.get(), Qt::LeftButton, {}, thumbnail->mapToScene(QPointF(91, 20)).toPoint());
    EXPECT_EQ(recorded.selected, (std::vector<std::int64_t>{frame.id}));
    EXPECT_TRUE(recorded.pinned.empty());

    // Hovered: the card lifts and the pills take the press.
    QTest::mouseMove(panel.get(), centreOf(card));
    ASSERT_TRUE(settle([&] { return card->property("isHovered").toBool(); }));
    ASSERT_TRUE(settle([&] { return std::abs(one("buttonBar")->opacity() - 1) < 0.01; }));
    QQuickItem* lift = card->property("lift").value<QQuickItem*>();
    ASSERT_TRUE(settle([&] { return std::abs(lift->scale() - 1.028) < 0.002 && std::abs(lift->y() + 3) < 0.05; }));
    save(*panel, "hovered-card");
    QTest::mouseMove(panel.get(), centreOf(pin));
    QTest::mouseClick(panel.get(), Qt::LeftButton, {}, centreOf(pin));
    ASSERT_EQ(recorded.pinned.size(), 1u);
    EXPECT_EQ(recorded.pinned[0].first, frame.id);
    EXPECT_FALSE(recorded.pinned[0].second);  // the pill pins without a point
    QTest::mouseMove(panel.get(), centreOf(copy));
    QTest::mouseClick(panel.get(), Qt::LeftButton, {}, centreOf(copy));
    EXPECT_EQ(recorded.copied, (std::vector<std::int64_t>{frame.id}));
    EXPECT_EQ(recorded.selected.size(), 1u);  // the pills' presses never reached the picture
}

TEST_F(ShelfViewsTest, UnderAHousingTheClosedTrayIsExactlyTheHousingAndTheOpenRowIs848Wide) {
    model.setHasCameraHousing(true);
    model.setShelfClosedWidth(184);
    model.setShelfHeight(32);
    QQuickItem* tray = one("darkTabTray");
    ASSERT_TRUE(settle([&] { return tray->isVisible() && tray->size() == QSizeF(184, 32); })) << tray->width();
    const QImage closed = save(*panel, "notched-closed");
    EXPECT_EQ(closed.pixel(424, 10), qRgb(0, 0, 0));             // the housing's middle is black
    EXPECT_EQ(closed.pixel(424 - 92 - 4, 10), kBackdrop);  // nothing beside it
    EXPECT_EQ(closed.pixel(424, 40), kBackdrop);         // nor below it

    vault.add(1'700'000'000, "Editor", "notes.txt", "one", 0xd04040);
    showRecords();
    model.setExpanded(true, TopShelfViewModel::Animation::none);
    QQuickItem* content = one("darkTabContent");
    ASSERT_TRUE(content);
    ASSERT_TRUE(settle([&] { return tray->width() == 848 && content->opacity() == 1; }));
    EXPECT_EQ(tray->height(), 220);
    const QImage open = save(*panel, "notched-open");
    EXPECT_EQ(open.pixel(14, 1), qRgb(0, 0, 0));  // the left shoulder meets the screen's top edge
    EXPECT_EQ(open.pixel(1, 14), kBackdrop);      // and curves away into the tray's wall
    EXPECT_EQ(open.pixel(833, 1), qRgb(0, 0, 0));
    EXPECT_EQ(open.pixel(846, 14), kBackdrop);
    EXPECT_EQ(open.pixel(424, 200), qRgb(0, 0, 0));
}

TEST_F(ShelfViewsTest, CardsFadeOutOverTheOuterTwoAndAHalfPercentOfTheRowInsteadOfBeingCut) {
    // On the black tray a column's red is its opacity times the card's red, so the ramp can be read off.
    model.setHasCameraHousing(true);
    model.setShelfClosedWidth(184);
    model.setShelfHeight(32);
    for (int i = 0; i < 8; ++i) vault.add(1'700'000'000 + i * 60, "Editor", "notes", "x", 0xd04040);
    showRecords();
    model.setExpanded(true, TopShelfViewModel::Animation::none);
    QQuickItem* content = one("darkTabContent");
    ASSERT_TRUE(content);
    ASSERT_TRUE(settle([&] { return content->opacity() == 1; }));
    const auto thumbnails = itemsNamed(root(), "thumbnail");
    ASSERT_GE(thumbnails.size(), 5);
    ASSERT_TRUE(settle([&] {
        for (QQuickItem* t : thumbnails)
            if (!t->property("hasImage").toBool()) return false;
        return true;
    }));
    QQuickItem* row = one("cardRow");
    ASSERT_TRUE(row);
    ASSERT_EQ(row->width(), 816);
    const double ramp = 816 * 0.025;
    const double y = 8 + 57;  // through the middle of the thumbnails
    const auto redAt = [&](const QImage& image, double x) { return qRed(image.pixel(row->mapToScene(QPointF(x, y)).toPoint())); };

    // At rest the fifth card shows only its first 16 columns at the right end, all inside the ramp.
    const QImage atRest = save(*panel, "notched-row-fade-right");
    const int full = redAt(atRest, 100);
    EXPECT_GT(full, 180);
    for (int x = 800; x < 816; ++x) {
        const double expected = full * (816 - x - 0.5) / ramp;
        EXPECT_NEAR(redAt(atRest, x), expected, 12) << "column " << x;
    }
    EXPECT_LT(redAt(atRest, 815), 20);

    // Scrolled, the first card runs out over the left end and fades the same way.
    row->setProperty("contentX", 100);
    ASSERT_TRUE(settle([&] { return row->property("contentX").toDouble() == 100; }));
    QTest::qWait(50);
    const QImage scrolled = save(*panel, "notched-row-fade-left");
    for (int x = 0; x < 24; ++x) {
        const double expected = full * std::min(1.0, (x + 0.5) / ramp);
        EXPECT_NEAR(redAt(scrolled, x), expected, 12) << "column " << x;
    }
    EXPECT_EQ(redAt(scrolled, 60), full);

    // The fade takes no input: a click on a card under it still opens that card's frame.
    QTest::mouseClick(panel.get(), Qt::LeftButton, {}, row->mapToScene(QPointF(40, y)).toPoint());
    EXPECT_EQ(recorded.selected.size(), 1u);

    // On the glass the cards fade into the glass's colour.
    model.setHasCameraHousing(false);
    ASSERT_TRUE(settle([&] { return one("glassCard")->isVisible() && one("glassCard")->opacity() == 1; }));
    QQuickItem* glassRow = nullptr;
    for (QQuickItem* candidate : itemsNamed(root(), "cardRow"))
        if (candidate->isVisible()) glassRow = candidate;
    ASSERT_TRUE(glassRow);
    ASSERT_TRUE(settle([&] {
        for (QQuickItem* t : itemsNamed(glassRow, "thumbnail"))
            if (!t->property("hasImage").toBool()) return false;
        return true;
    }));
    const QImage glass = save(*panel, "glass-row-fade-right");
    const QRgb edge = glass.pixel(glassRow->mapToScene(QPointF(glassRow->width() - 1, y)).toPoint());
    const QColor material = one("glass")->property("materialColor").value<QColor>();
    EXPECT_NEAR(qRed(edge), material.red(), 12);
    EXPECT_NEAR(qGreen(edge), material.green(), 12);
    EXPECT_NEAR(qBlue(edge), material.blue(), 12);
}

}  // namespace
}  // namespace tavorin::shelf
