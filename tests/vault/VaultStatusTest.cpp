// The status snapshot, the recent application names and the daily summary on real vaults, the summary on
// local calendar days including the days the clocks change.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>

#include "util/Files.h"
#include "util/Time.h"
#include "vault/VaultDbTestSupport.h"

namespace tavorin::vault {
namespace {

using tavorin::testing::fixedKeyBytes;
using tavorin::testing::openVault;
using tavorin::testing::RawDatabase;
using tavorin::testing::testPicture;
using tavorin::testing::textFrame;
using tavorin::testing::VaultSandbox;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace fs = std::filesystem;

// Sets TZ for the test's lifetime (and tzset), then restores it.
class TimeZone {
  public:
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

  private:
    std::optional<std::string> saved_;
};

// Seconds since 1970 of a local wall-clock time in the current zone.
double localTime(int year, int month, int day, int hour, int minute = 0, int second = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm));
}

class VaultStatus : public ::testing::Test {
  protected:
    VaultSandbox sandbox;
    InMemoryVaultKeyProvider keys{fixedKeyBytes(5)};
    std::shared_ptr<VaultDatabase> db = openVault(sandbox.databasePath(), keys);

    FrameRecord store(double t, const std::string& app, const std::string& bundle, const std::string& title,
                      const std::string& text = "text") {
        auto frame = textFrame(t, app, title, text);
        frame.appID = bundle;
        return db->insertFrame(frame);
    }
};

TEST_F(VaultStatus, AnEmptyVaultReportsZeroesItsFilesAndTheFixedLabels) {
    const VaultStatusSnapshot s = db->statusSnapshot();
    EXPECT_EQ(s.databasePath, sandbox.databasePath().string());
    EXPECT_TRUE(s.databaseExists);
    EXPECT_EQ(s.frameCount, 0);
    EXPECT_EQ(s.episodeCount, 0);
    EXPECT_EQ(s.documentCount, 0);
    EXPECT_EQ(s.chunkCount, 0);
    EXPECT_FALSE(s.latestCaptureAt);
    EXPECT_THAT(s.distinctApps, IsEmpty());
    std::int64_t files = 0;
    // The database and the sealed search index beside it, each with its log and shared memory.
    for (const char* suffix : {"", "-wal", "-shm", "-search", "-search-wal", "-search-shm"})
        files += files::fileSize(fs::path(sandbox.databasePath().string() + suffix)).value_or(0);
    EXPECT_GT(files, 0);
    EXPECT_EQ(s.databaseSizeBytes, files);
    EXPECT_EQ(s.chunksSizeBytes, 0);
    EXPECT_EQ(s.totalStorageBytes, files);
    EXPECT_EQ(s.storageCapBytes, 25'000'000'000);
    EXPECT_EQ(s.networkBytesSent, 0);
    EXPECT_EQ(s.privacyMode, "aes-256-gcm-local-wal");
    EXPECT_EQ(s.audioCaptureMode, "off_section_201_stgb");
    EXPECT_EQ(db->statusSnapshot(12'345).storageCapBytes, 12'345);
}

TEST_F(VaultStatus, CountsSizesAndTheLatestCapture) {
    const Image picture = testPicture(64, 48);
    auto frame = textFrame(1000, "Editor", "a", "one");
    frame.image = &picture;
    db->insertFrame(frame);
    frame.capturedAt = 1100;  // same texts: same document, same chunk window
    db->insertFrame(frame);
    store(2000, "Mail", "org.example.mail", "b", "two");

    const VaultStatusSnapshot s = db->statusSnapshot(30'000'000'000);
    EXPECT_EQ(s.frameCount, 3);
    EXPECT_EQ(s.episodeCount, 2);
    EXPECT_EQ(s.documentCount, 2);
    EXPECT_EQ(s.chunkCount, 1);
    EXPECT_EQ(s.latestCaptureAt, 2000.0);
    EXPECT_THAT(s.distinctApps, ElementsAre("Mail", "Editor"));
    EXPECT_EQ(s.chunksSizeBytes, *files::fileSize(sandbox.chunksDirectory() / "chunk_3.zaridozuro"));
    EXPECT_EQ(s.totalStorageBytes, s.databaseSizeBytes + s.chunksSizeBytes);

    db->close();
    try {
        db->statusSnapshot();
        FAIL() << "no error";
    } catch (const VaultDatabaseError& e) {
        EXPECT_EQ(e.kind(), VaultDatabaseError::Kind::closedDatabase);
    }
    EXPECT_THROW(db->distinctAppNames(5), VaultDatabaseError);
    EXPECT_THROW(db->dailySummary(1000), VaultDatabaseError);
}

TEST_F(VaultStatus, AppNamesMostRecentFirstWithoutEmptyNamesAndCaseSensitive) {
    store(100, "", "org.example.anonymous", "t");
    store(200, "Editor", "org.example.editor", "t");
    store(300, "editor", "org.example.editor2", "t");
    store(400, "Mail", "org.example.mail", "t");
    store(500, "Editor", "org.example.editor", "t2");  // the Editor episode now ends last
    EXPECT_THAT(db->distinctAppNames(10), ElementsAre("Editor", "Mail", "editor"));
    EXPECT_THAT(db->distinctAppNames(0), ElementsAre("Editor"));
    EXPECT_THAT(db->distinctAppNames(-3), ElementsAre("Editor"));

    for (int i = 0; i < 120; ++i)
        store(1000 + i, "App " + std::to_string(i), "org.example.app" + std::to_string(i), "t");
    EXPECT_EQ(db->distinctAppNames(1000).size(), 100u);
    const auto snapshot = db->statusSnapshot();
    ASSERT_EQ(snapshot.distinctApps.size(), 50u);
    EXPECT_EQ(snapshot.distinctApps.front(), "App 119");
    EXPECT_EQ(snapshot.distinctApps.back(), "App 70");
}

TEST_F(VaultStatus, DailySummaryGroupsOneDayByApplicationBusiestFirst) {
    TimeZone zone("Europe/Berlin");
    const double day = localTime(2024, 6, 12, 0);
    store(day - 1, "Editor", "org.example.editor", "yesterday");  // the day before: not counted
    const auto first = store(day, "Editor", "org.example.editor", "  draft  ");
    store(day + 3600, "Editor", "org.example.editor", "draft");  // same title once trimmed
    store(day + 7200, "Mail", "org.example.mail", "inbox");
    store(day + 7300, "Code", "org.example.editor", "renamed editor");  // same bundle, new name
    store(day + 7400, "Scratch", "", "no bundle");                      // grouped by name
    store(day + 7500, "Scratch", "", "");
    const auto last = store(day + 86'400 - 1, "Mail", "org.example.mail", "late mail");
    store(day + 86'400, "Mail", "org.example.mail", "tomorrow");  // the next day: not counted

    // Any time within the day gives the whole day.
    for (double t : {day, day + 43'200.5, day + 86'399.9}) {
        const auto summaries = db->dailySummary(t);
        ASSERT_EQ(summaries.size(), 3u) << t;
        EXPECT_EQ(summaries[0].appID, "org.example.editor");
        EXPECT_EQ(summaries[0].appName, "Code");
        EXPECT_EQ(summaries[0].frameCount, 3);
        EXPECT_EQ(summaries[0].firstSeenAt, first.capturedAt);
        EXPECT_EQ(summaries[0].lastSeenAt, day + 7300);
        EXPECT_THAT(summaries[0].sampleTitles, ElementsAre("renamed editor", "draft"));
        // Mail and Scratch both have two frames: the one seen last first.
        EXPECT_EQ(summaries[1].appName, "Mail");
        EXPECT_EQ(summaries[1].frameCount, 2);
        EXPECT_EQ(summaries[1].lastSeenAt, last.capturedAt);
        EXPECT_THAT(summaries[1].sampleTitles, ElementsAre("late mail", "inbox"));
        EXPECT_EQ(summaries[2].appName, "Scratch");
        EXPECT_EQ(summaries[2].appID, "");
        EXPECT_THAT(summaries[2].sampleTitles, ElementsAre("no bundle"));
    }
    EXPECT_THAT(db->dailySummary(localTime(2024, 6, 20, 12)), IsEmpty());
}

TEST_F(VaultStatus, SampleTitlesAreTheFiveNewestDistinct) {
    TimeZone zone("UTC");
    for (int i = 0; i < 6; ++i)
        store(86'400 * 100 + i * 10, "Editor", "org.example.editor", "title " + std::to_string(i));
    store(86'400 * 100 + 100, "Editor", "org.example.editor", "title 5");
    const auto summaries = db->dailySummary(86'400 * 100 + 5);
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].frameCount, 7);
    EXPECT_THAT(summaries[0].sampleTitles,
                ElementsAre("title 5", "title 4", "title 3", "title 2", "title 1"));
}

TEST_F(VaultStatus, ABusyPastDayIsSummarisedWholeWhateverCameAfter) {
    TimeZone zone("America/New_York");
    const double day = localTime(2024, 2, 5, 0);
    // 1,000 frames on the day, 700 of one application and 300 of another, then 900 frames on the next
    // days: the day's frames lie far beyond the newest 500 captured since it began.
    for (int i = 0; i < 700; ++i)
        store(day + 60 + i * 60, "Editor", "org.example.editor", "file " + std::to_string(i % 9),
              "t" + std::to_string(i));
    for (int i = 0; i < 300; ++i)
        store(day + 90 + i * 200, "Mail", "org.example.mail", "mail " + std::to_string(i % 3),
              "m" + std::to_string(i));
    for (int i = 0; i < 900; ++i)
        store(day + 86'400 + i * 100, "Browser", "org.example.browser", "page", "p" + std::to_string(i));

    const auto summaries = db->dailySummary(day + 3600 * 13);
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[0].appName, "Editor");
    EXPECT_EQ(summaries[0].frameCount, 700);
    EXPECT_EQ(summaries[0].firstSeenAt, day + 60);
    EXPECT_EQ(summaries[0].lastSeenAt, day + 60 + 699 * 60);
    EXPECT_EQ(summaries[0].sampleTitles.size(), 5u);
    EXPECT_EQ(summaries[1].appName, "Mail");
    EXPECT_EQ(summaries[1].frameCount, 300);
    EXPECT_EQ(summaries[1].firstSeenAt, day + 90);
    EXPECT_THAT(summaries[1].sampleTitles, ElementsAre("mail 2", "mail 1", "mail 0"));

    // Today-sized: more than 500 frames of one day are all counted.
    const auto next = db->dailySummary(day + 86'400 + 10);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].frameCount, 864);  // 86,400 s / 100 s: the rest lie on the day after
}

TEST_F(VaultStatus, DaysWhenTheClocksChangeAreStillOneDayEach) {
    TimeZone zone("Europe/Berlin");
    struct Day {
        int month, day;
        double hours;
    };
    // Spring forward (23 hours) and fall back (25 hours) in 2024, and an ordinary day.
    for (const Day& d : {Day{3, 31, 23}, Day{10, 27, 25}, Day{7, 1, 24}}) {
        const double start = localTime(2024, d.month, d.day, 0);
        const double nextStart = localTime(2024, d.month, d.day + 1, 0);
        ASSERT_EQ(nextStart - start, d.hours * 3600);
        const std::string bundle = "org.example.day" + std::to_string(d.month);
        store(start - 0.5, "Before", bundle + ".before", "before");
        store(start, "Day", bundle, "first");
        store(nextStart - 0.5, "Day", bundle, "last");
        store(nextStart, "After", bundle + ".after", "after");

        for (double t : {start, start + 3600 * 12, nextStart - 0.25}) {
            const auto summaries = db->dailySummary(t);
            ASSERT_EQ(summaries.size(), 1u) << d.month << " " << t;
            EXPECT_EQ(summaries[0].appID, bundle);
            EXPECT_EQ(summaries[0].frameCount, 2);
            EXPECT_EQ(summaries[0].firstSeenAt, start);
            EXPECT_EQ(summaries[0].lastSeenAt, nextStart - 0.5);
        }
    }
}

TEST_F(VaultStatus, ADayWhoseMidnightDoesNotExistStartsAtItsFirstSecond) {
    // Santiago de Chile moved its clocks from 00:00 to 01:00 on 2022-09-11.
    TimeZone zone("America/Santiago");
    const double firstSecond = localTime(2022, 9, 11, 1);
    const double previousLast = firstSecond - 1;  // 23:59:59 on the 10th
    store(previousLast, "Before", "org.example.before", "before");
    store(firstSecond, "Day", "org.example.day", "first");
    const auto summaries = db->dailySummary(firstSecond + 3600 * 5);
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].appID, "org.example.day");
    EXPECT_EQ(db->dailySummary(previousLast).at(0).appID, "org.example.before");
}

TEST_F(VaultStatus, DatesOutsideAnyCalendarGiveNothing) {
    store(1000, "Editor", "org.example.editor", "t");
    for (double t : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300})
        EXPECT_THAT(db->dailySummary(t), IsEmpty()) << t;
}

}  // namespace
}  // namespace tavorin::vault
