// The timeline's view model over a real vault in a private folder: queries and their debounce, the
// focused frame, the selection across queries, stepping, the strip, the picture and line boxes of the
// selected frame, copying and the notices.

#include <gtest/gtest.h>

#include <algorithm>

#include <QAbstractItemModelTester>
#include <QGuiApplication>
#include <QPersistentModelIndex>
#include <QSignalSpy>

#include "shell/FrameImageCache.h"
#include "support/WalRecoveryHold.h"
#include "timeline/TimelineFixtures.h"
#include "timeline/TimelineLogic.h"
#include "timeline/TimelineSearchViewModel.h"
#include "vault/search/SealedSearchIndex.h"

namespace tavorin::timeline {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::FrameSpec;
using testing::ManualDelays;
using testing::SeededVault;

class ViewModelTest : public ::testing::Test {
  protected:
    std::unique_ptr<TimelineSearchViewModel> makeModel() {
        return std::make_unique<TimelineSearchViewModel>(vault.database(), &cache, delays.scheduler(),
                                                         [this](const QString& text) { clipboard.push_back(text); });
    }
    // Waits until the model has applied as many answers as it was asked for.
    static void waitForAnswer(TimelineSearchViewModel& model, int& applied, int expected) {
        ASSERT_TRUE(eventually([&] { return applied >= expected; })) << "the query never answered";
        (void)model;
    }
    static std::vector<std::int64_t> ids(const TimelineSearchViewModel& model) {
        std::vector<std::int64_t> out;
        for (const auto& f : model.results()) out.push_back(f.id);
        return out;
    }

    SeededVault vault;
    shell::FrameImageCache cache{16};
    ManualDelays delays;
    std::vector<QString> clipboard;
};

TEST_F(ViewModelTest, KeystrokesInABurstReachTheVaultOnceAndOnlyTheLastQueryIsApplied) {
    vault.add({.capturedAt = 100, .windowTitle = "Budget", .ocrText = "quarterly budget review"});
    vault.add({.capturedAt = 200, .windowTitle = "Trip", .ocrText = "quarantine rules for travel"});
    auto model = makeModel();
    int applied = 0;
    QObject::connect(model.get(), &TimelineSearchViewModel::queryApplied, [&] { ++applied; });

    model->setSearchQuery("q");
    model->setSearchQuery("qu");
    model->setSearchQuery("quarterly");
    // Each keystroke waited 35 ms and cancelled the one before: one wait is left, nothing was read yet.
    EXPECT_EQ(delays.pendingDelays(), std::vector<std::chrono::milliseconds>{35ms});
    EXPECT_EQ(model->fetchesStarted(), 0);
    EXPECT_EQ(delays.run(), 1);
    waitForAnswer(*model, applied, 1);
    EXPECT_EQ(model->fetchesStarted(), 1);
    ASSERT_EQ(model->resultCount(), 1);
    EXPECT_EQ(model->results()[0].windowTitle, "Budget");
    EXPECT_TRUE(model->isSearchActive());
    EXPECT_EQ(model->counterText(), "1 match");

    // Clearing the query reads the newest frames at once, without a wait.
    model->setSearchQuery(" \n ");
    EXPECT_EQ(delays.pending(), 0);
    waitForAnswer(*model, applied, 2);
    EXPECT_FALSE(model->isSearchActive());
    EXPECT_EQ(model->resultCount(), 2);
    EXPECT_EQ(model->results()[0].windowTitle, "Trip");  // newest first
    // The frame the search selected is still there: it stays selected, second of two.
    EXPECT_EQ(model->selectedTitle(), "Budget");
    EXPECT_EQ(model->counterText(), "2 of 2");
}

TEST_F(ViewModelTest, ASpaceAfterAWordNeitherStopsNorRepeatsTheReadOfThatWord) {
    vault.add({.capturedAt = 100, .windowTitle = "Budget", .ocrText = "quarterly budget review"});
    vault.add({.capturedAt = 200, .windowTitle = "Trip", .ocrText = "quarantine rules for travel"});
    auto model = makeModel();
    int applied = 0;
    QObject::connect(model.get(), &TimelineSearchViewModel::queryApplied, [&] { ++applied; });

    model->setSearchQuery("quarterly");
    EXPECT_EQ(delays.run(), 1);  // its read is under way
    // The space asks what that read answers: no new wait, no second read, and the answer is applied.
    model->setSearchQuery("quarterly ");
    EXPECT_TRUE(delays.pendingDelays().empty());
    waitForAnswer(*model, applied, 1);
    EXPECT_EQ(model->fetchesStarted(), 1);
    ASSERT_EQ(model->resultCount(), 1);
    EXPECT_EQ(model->results()[0].windowTitle, "Budget");
    // Once it is shown, neither.
    model->setSearchQuery("quarterly  ");
    EXPECT_TRUE(delays.pendingDelays().empty());
    testing::settle();
    EXPECT_EQ(model->fetchesStarted(), 1);
    EXPECT_EQ(applied, 1);

    // A letter of the next word reads anew.
    model->setSearchQuery("quarterly  b");
    EXPECT_EQ(delays.pendingDelays(), std::vector<std::chrono::milliseconds>{35ms});
    EXPECT_EQ(delays.run(), 1);
    waitForAnswer(*model, applied, 2);
    EXPECT_EQ(model->fetchesStarted(), 2);
    ASSERT_EQ(model->resultCount(), 1);
    EXPECT_EQ(model->results()[0].windowTitle, "Budget");
}

TEST_F(ViewModelTest, AnOlderQueryThatAnswersLateNeverReplacesANewerOne) {
    vault.add({.capturedAt = 100, .windowTitle = "Alpha", .ocrText = "alpha particles"});
    vault.add({.capturedAt = 200, .windowTitle = "Beta", .ocrText = "beta release"});
    auto model = makeModel();
    int applied = 0;
    QObject::connect(model.get(), &TimelineSearchViewModel::queryApplied, [&] { ++applied; });
    model->setSearchQuery("alpha");
    delays.run();  // its fetch is now running in the background
    model->setSearchQuery("beta");
    delays.run();
    waitForAnswer(*model, applied, 1);
    testing::settle();
    EXPECT_EQ(applied, 1);
    ASSERT_EQ(model->resultCount(), 1);
    EXPECT_EQ(model->results()[0].windowTitle, "Beta");
}

TEST_F(ViewModelTest, OneOrTwoLettersListTheNewestFramesWithAWordStartingSoLongerQueriesAreRanked) {
    // The older frame is the stronger match of "rep" (its title three times); "re" is only inside the
    // words of the newest frame.
    const auto older = vault.add({.capturedAt = 1'700'000'100, .windowTitle = "report report report",
                                  .ocrText = "report"});
    const auto newer = vault.add({.capturedAt = 1'700'000'200, .windowTitle = "Inbox", .ocrText = "reply later"});
    vault.add({.capturedAt = 1'700'000'300, .windowTitle = "Shop", .ocrText = "bread and more"});
    auto model = makeModel();
    int applied = 0;
    QObject::connect(model.get(), &TimelineSearchViewModel::queryApplied, [&] { ++applied; });
    struct Case {
        QString query;
        std::vector<std::int64_t> expected;
    };
    const std::vector<Case> cases = {
        {"r", {newer.id, older.id}},
        {" RE ", {newer.id, older.id}},
        {"rep", {older.id, newer.id}},  // ranked: the stronger match first
        {"xq", {}},
        {"reply l", {newer.id}},  // a second word's first letters narrow the first word's frames
        {"report x", {}},         // even where the substring leg alone would find "report"
    };
    for (const auto& c : cases) {
        const int before = applied;
        model->setSearchQuery(c.query);
        delays.run();
        waitForAnswer(*model, applied, before + 1);
        EXPECT_EQ(ids(*model), c.expected) << c.query.toStdString();
    }
}

TEST_F(ViewModelTest, AFocusedFrameOlderThanTheNewestSixtyIsFetchedPutInFrontAndSelected) {
    const auto old = vault.add({.capturedAt = 10, .windowTitle = "Old contract", .ocrText = "signed contract"});
    vault.addFiller(65, 1000);
    auto model = makeModel();
    int applied = 0;
    QObject::connect(model.get(), &TimelineSearchViewModel::queryApplied, [&] { ++applied; });
    model->setSearchQuery("contract");  // a query was open when the frame was asked for
    model->reloadAll(old.id);
    EXPECT_EQ(model->searchQuery(), "");
    waitForAnswer(*model, applied, 1);
    EXPECT_EQ(model->resultCount(), 61);
    EXPECT_EQ(model->results().front().id, old.id);
    EXPECT_EQ(model->selectedFrameIDForView(), old.id);
    EXPECT_EQ(model->selectedIndex(), 0);

    // A frame id that no longer exists: the newest sixty, the first selected.
    model->reloadAll(999'999);
    waitForAnswer(*model, applied, 2);
    EXPECT_EQ(model->resultCount(), 60);
    EXPECT_EQ(model->selectedIndex(), 0);
    EXPECT_EQ(model->selectedTitle(), "Filler 64");

    // A focused frame already among the newest stays where it is.
    const auto third = model->results()[2].id;
    model->reloadAll(third);
    waitForAnswer(*model, applied, 3);
    EXPECT_EQ(model->resultCount(), 60);
    EXPECT_EQ(model->selectedIndex(), 2);
}

TEST_F(ViewModelTest, TheSelectionSurvivesAQueryThatStillFindsItAndItsBoxesAreFetchedWhenASearchBegins) {
    const auto picture = testing::textPicture({"Dashboard", "Invoice 2024-113"});
    const auto invoice = vault.add({.capturedAt = 100, .windowTitle = "Books",
                                    .ocrText = "Dashboard\nInvoice 2024-113", .boxes = picture.boxes});
    vault.add({.capturedAt = 200, .windowTitle = "Newer", .ocrText = "invoice reminder"});
    auto model = makeModel();
    int applied = 0;
    QObject::connect(model.get(), &TimelineSearchViewModel::queryApplied, [&] { ++applied; });
    model->reloadAll(std::nullopt);
    waitForAnswer(*model, applied, 1);
    model->selectFrame(invoice.id);
    EXPECT_EQ(model->selectedIndex(), 1);
    EXPECT_TRUE(model->selectedFrameBoxes().empty());  // not searching: no boxes

    // The list of matches follows by rows; rows that stay are told their line changed with the words.
    TimelineResultsModel& rows = *model->resultsModel();
    QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
    std::vector<QPersistentModelIndex> before;
    for (int row = 0; row < rows.rowCount(); ++row) before.emplace_back(rows.index(row));
    QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
    QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);

    model->setSearchQuery("invoice");
    delays.run();
    waitForAnswer(*model, applied, 2);
    EXPECT_EQ(model->resultCount(), 2);
    EXPECT_EQ(resets.count(), 0);
    for (const QPersistentModelIndex& kept : before) {
        if (!kept.isValid()) continue;
        const bool told = std::any_of(changed.begin(), changed.end(), [&](const QList<QVariant>& signal) {
            const auto roles = signal[2].value<QList<int>>();
            return signal[0].value<QModelIndex>().row() <= kept.row() && kept.row() <= signal[1].value<QModelIndex>().row() &&
                   (roles.isEmpty() || roles.contains(TimelineResultsModel::snippetRole));
        });
        EXPECT_TRUE(told) << "row " << kept.row();
    }
    EXPECT_EQ(model->selectedFrameIDForView(), invoice.id);
    ASSERT_TRUE(eventually([&] { return model->selectedFrameBoxes().size() == 2; }));
    EXPECT_EQ(model->selectedFrameBoxes()[1].text, "Invoice 2024-113");

    // The match row's line for this frame: its line holding the word, as stored.
    const QModelIndex row = rows.index(model->selectedIndex());
    EXPECT_EQ(rows.data(row, TimelineResultsModel::snippetRole).toString(), "Invoice 2024-113");
    EXPECT_EQ(rows.data(row, TimelineResultsModel::captionRole).toString(), "Notes, Books");
    EXPECT_EQ(rows.data(row, TimelineResultsModel::idRole).toLongLong(), invoice.id);

    // A query that no longer finds it: the first result is selected.
    model->setSearchQuery("reminder");
    delays.run();
    waitForAnswer(*model, applied, 3);
    EXPECT_NE(model->selectedFrameIDForView(), invoice.id);
    EXPECT_EQ(model->selectedIndex(), 0);
}

TEST_F(ViewModelTest, SteppingHoldsAtBothEndsAndReloadsThePicture) {
    const auto picture = testing::textPicture({"oldest"});
    const auto oldest = vault.add({.capturedAt = 100, .ocrText = "oldest", .picture = picture.image});
    vault.add({.capturedAt = 200, .ocrText = "middle"});
    vault.add({.capturedAt = 300, .ocrText = "newest"});
    auto model = makeModel();
    int applied = 0;
    QObject::connect(model.get(), &TimelineSearchViewModel::queryApplied, [&] { ++applied; });
    model->reloadAll(std::nullopt);
    waitForAnswer(*model, applied, 1);

    model->stepSelection(-1);  // already the newest
    EXPECT_EQ(model->selectedIndex(), 0);
    model->stepSelection(+5);
    EXPECT_EQ(model->selectedFrameIDForView(), oldest.id);
    EXPECT_DOUBLE_EQ(model->currentProgress(), 0.0);
    ASSERT_TRUE(eventually([&] { return model->hasSelectedImage(); }));
    EXPECT_EQ(model->selectedImageFrameID(), oldest.id);
    EXPECT_EQ(model->selectedImage().size(), picture.image.size());

    // One more step past the end selects the same frame again and asks for its picture again.
    int imageChanges = 0;
    QObject::connect(model.get(), &TimelineSearchViewModel::selectedImageChanged, [&] { ++imageChanges; });
    model->stepSelection(+1);
    EXPECT_EQ(model->selectedFrameIDForView(), oldest.id);
    EXPECT_EQ(imageChanges, 1);  // the cached picture came back at once
    EXPECT_TRUE(model->hasSelectedImage());

    // Progress on the strip: 1 is the newest, 0 the oldest.
    model->selectByProgress(1.0);
    EXPECT_EQ(model->selectedIndex(), 0);
    EXPECT_DOUBLE_EQ(model->currentProgress(), 1.0);
    model->selectByProgress(0.5);
    EXPECT_EQ(model->selectedIndex(), 1);
    EXPECT_EQ(model->frameAtProgress(0.0)->id, oldest.id);
}

TEST_F(ViewModelTest, ThePictureOfAnotherFrameIsNeverShownUnderTheNewSelection) {
    const auto withPicture = vault.add({.capturedAt = 100, .ocrText = "has a picture",
                                        .picture = testing::textPicture({"picture"}).image});
    const auto withoutPicture = vault.add({.capturedAt = 200, .ocrText = "text only"});
    auto model = makeModel();
    int applied = 0;
    QObject::connect(model.get(), &TimelineSearchViewModel::queryApplied, [&] { ++applied; });
    model->reloadAll(withPicture.id);
    waitForAnswer(*model, applied, 1);
    ASSERT_TRUE(eventually([&] { return model->hasSelectedImage(); }));

    // The next frame has no picture: the old one goes the moment the selection changes, not later.
    model->selectFrame(withoutPicture.id);
    EXPECT_FALSE(model->hasSelectedImage());
    EXPECT_EQ(model->selectedImageFrameID(), 0);
    testing::settle();
    EXPECT_FALSE(model->hasSelectedImage());
    EXPECT_EQ(model->selectedTitle(), "Scratch");
}

TEST_F(ViewModelTest, CopyPutsTheTextOrTheFallbackOnTheClipboardAndTheNoticeEndsAfterTheFirstCopy) {
    vault.add({.capturedAt = 100, .appName = "Terminal", .windowTitle = "", .ocrText = ""});
    auto model = makeModel();
    model->copySelectedText();  // nothing selected yet: nothing happens
    EXPECT_TRUE(clipboard.empty());
    EXPECT_FALSE(model->copiedFeedback());

    int applied = 0;
    QObject::connect(model.get(), &TimelineSearchViewModel::queryApplied, [&] { ++applied; });
    model->reloadAll(std::nullopt);
    waitForAnswer(*model, applied, 1);
    model->copySelectedText();
    ASSERT_EQ(clipboard.size(), 1u);
    EXPECT_EQ(clipboard[0], "Terminal: ");
    EXPECT_TRUE(model->copiedFeedback());
    model->copySelectedText();  // a second copy does not extend the notice
    EXPECT_EQ(delays.pendingDelays(), (std::vector<std::chrono::milliseconds>{1200ms, 1200ms}));
    delays.run(1200ms);
    EXPECT_FALSE(model->copiedFeedback());

    model->triggerPinnedFeedback();
    EXPECT_TRUE(model->pinnedFeedback());
    EXPECT_EQ(delays.pendingDelays(), std::vector<std::chrono::milliseconds>{1100ms});
    delays.run();
    EXPECT_FALSE(model->pinnedFeedback());
}

TEST_F(ViewModelTest, AnEmptyVaultAndAFailedQueryGiveEmptyResultsAndTheMatchingEmptyState) {
    auto model = makeModel();
    int applied = 0;
    QObject::connect(model.get(), &TimelineSearchViewModel::queryApplied, [&] { ++applied; });
    model->reloadAll(std::nullopt);
    waitForAnswer(*model, applied, 1);
    EXPECT_EQ(model->resultCount(), 0);
    EXPECT_FALSE(model->hasSelection());
    EXPECT_EQ(model->emptyState(), int(EmptyState::nothingRecorded));

    vault.add({.capturedAt = 100, .ocrText = "something"});
    model->setSearchQuery("something");
    vault.database()->close();  // every read now fails
    ::testing::internal::CaptureStderr();
    delays.run();
    waitForAnswer(*model, applied, 2);
    EXPECT_EQ(model->resultCount(), 0);
    // Not "no matching frames": nothing was searched.
    EXPECT_TRUE(model->lastReadFailed());
    EXPECT_EQ(model->emptyState(), int(EmptyState::readFailed));
    // The failure is said on stderr, once while reads keep failing, without the query.
    model->setSearchQuery("something else");
    delays.run();
    waitForAnswer(*model, applied, 3);
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(told, "tavorin: the timeline could not read the vault (the vault is closed); it lists no frames "
                    "until a read succeeds\n");
    model->setHasScreenRecordingPermission(false);
    EXPECT_EQ(model->emptyState(), int(EmptyState::noPermission));
}

// While the panel is up, a frame stored meanwhile that matches the query is listed at the next check (once
// a second), without retyping; the frame the person selected stays selected. A check with nothing stored
// asks nothing of the vault, and a hidden panel checks nothing.
TEST_F(ViewModelTest, WhileFollowingAMatchingFrameStoredMeanwhileIsListedAndTheSelectionStays) {
    vault.add({.capturedAt = 100, .windowTitle = "Old", .ocrText = "walrus invoice"});
    vault.add({.capturedAt = 200, .windowTitle = "Other", .ocrText = "walrus receipt"});
    auto model = makeModel();
    int applied = 0;
    QObject::connect(model.get(), &TimelineSearchViewModel::queryApplied, [&] { ++applied; });
    model->setSearchQuery("walrus");
    model->reloadAll(std::nullopt);  // as the panel's showing does
    model->setFollowsNewFrames(true);
    waitForAnswer(*model, applied, 1);
    ASSERT_EQ(model->resultCount(), 2);
    // The person selects the second match.
    const vault::FrameRecord chosen = model->results()[1];
    model->selectFrame(chosen.id);
    ASSERT_EQ(model->selectedIndex(), 1);

    const int fetches = model->fetchesStarted();
    EXPECT_EQ(delays.pendingDelays(), std::vector<std::chrono::milliseconds>{TimelineSearchViewModel::kFollowInterval});
    delays.run();
    EXPECT_EQ(model->fetchesStarted(), fetches) << "a check with nothing stored read the vault";

    const auto fresh = vault.add({.capturedAt = 300, .windowTitle = "New", .ocrText = "walrus memo"});
    vault.add({.capturedAt = 301, .windowTitle = "Elsewhere", .ocrText = "unrelated"});
    delays.run();
    waitForAnswer(*model, applied, 2);
    ASSERT_EQ(model->resultCount(), 3);
    EXPECT_TRUE(model->result(fresh.id)) << "the stored match is not listed";
    EXPECT_EQ(model->selectedFrameIDValue(), chosen.id);
    EXPECT_EQ(model->selectedTitle(), QString::fromStdString(chosen.windowTitle));
    EXPECT_EQ(model->counterText(), "3 matches");

    model->setFollowsNewFrames(false);
    EXPECT_EQ(delays.pending(), 0);
    vault.add({.capturedAt = 400, .ocrText = "walrus again"});
    testing::settle();
    EXPECT_EQ(model->resultCount(), 3);
}

// A vault held busy (another process recovering the search index's log) is not "no matches": the panel
// says it could not read, tries again at the next check while it is up, and lists the matches once the
// index is free.
TEST_F(ViewModelTest, ASearchThatMeetsABusyVaultSaysSoAndIsTriedAgainUntilItReads) {
    vault.add({.capturedAt = 100, .windowTitle = "Notes", .ocrText = "narwhal budget"});
    vault.add({.capturedAt = 200, .windowTitle = "Mail", .ocrText = "narwhal travel"});
    auto model = makeModel();
    int applied = 0;
    QObject::connect(model.get(), &TimelineSearchViewModel::queryApplied, [&] { ++applied; });
    model->setSearchQuery("narwhal");
    model->reloadAll(std::nullopt);
    model->setFollowsNewFrames(true);
    waitForAnswer(*model, applied, 1);
    ASSERT_EQ(model->resultCount(), 2);

    auto hold = std::make_unique<testing::WalRecoveryHold>(
        vault::SealedSearchIndex::pathFor(vault.database()->databasePath()));
    ::testing::internal::CaptureStderr();
    model->setSearchQuery("narwhal travel");
    delays.run(TimelineSearchViewModel::kDebounce);
    waitForAnswer(*model, applied, 2);
    EXPECT_EQ(model->resultCount(), 0);
    EXPECT_TRUE(model->lastReadFailed());
    EXPECT_EQ(model->emptyState(), int(EmptyState::readFailed));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("could not read the vault"), std::string::npos);

    hold.reset();
    delays.run();
    waitForAnswer(*model, applied, 3);
    EXPECT_FALSE(model->lastReadFailed());
    ASSERT_EQ(model->resultCount(), 1);
    EXPECT_EQ(model->results()[0].windowTitle, "Mail");
}

}  // namespace
}  // namespace tavorin::timeline

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
