// Naming and writing one frame as a PNG file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "shell/FramePNGExporter.h"
#include "util/ImageCodec.h"
#include "vault/VaultDbTestSupport.h"

namespace tavorin::shell {
namespace {

namespace fs = std::filesystem;

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(FramePNGExporterName, KeepsOnlyLettersMarksAndDigitsOfTheApplicationName) {
    struct Case {
        std::string appName;
        std::int64_t id;
        std::string expected;
    };
    const Case cases[] = {
        {"Google Chrome", 42, "GoogleChrome_Frame_42.png"},
        {"", 42, "Tavorin_Frame_42.png"},
        {" -- !!! ", 7, "Tavorin_Frame_7.png"},
        {"Café 2", 3, "Café2_Frame_3.png"},
        {"e\u0301cole", 4, "e\u0301cole_Frame_4.png"},  // a combining mark stays
        {"日本語 App", 5, "日本語App_Frame_5.png"},
        {"../../etc/passwd", 6, "etcpasswd_Frame_6.png"},  // never a path
        {"Bad\xff\xfeName", 8, "BadName_Frame_8.png"},      // broken UTF-8 dropped
    };
    for (const Case& c : cases) {
        vault::FrameRecord record;
        record.id = c.id;
        record.appName = c.appName;
        EXPECT_EQ(FramePNGExporter::suggestedFilename(record), c.expected) << c.appName;
    }
}

class FramePNGExporterWrite : public ::testing::Test {
  protected:
    void SetUp() override {
        database = testing::openVault(sandbox.databasePath(), keys);
        picture = testing::testPicture(320, 200, 2);
        vault::FrameInsert insert = testing::textFrame(1'700'000'000, "Terminal", "shell", "ls -la");
        insert.image = &picture;
        stored = database->insertFrame(insert);
        ASSERT_TRUE(stored.hasImage());
        out = sandbox.root() / "out";
        fs::create_directories(out);
    }

    // Files in the output folder other than the expected ones: leftovers of a failed write.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(out)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    testing::VaultSandbox sandbox;
    vault::InMemoryVaultKeyProvider keys;
    std::shared_ptr<vault::VaultDatabase> database;
    Image picture;
    vault::FrameRecord stored;
    fs::path out;
};

TEST_F(FramePNGExporterWrite, WritesThePictureAtItsSizeAndReplacesAnExistingFile) {
    const fs::path target = out / FramePNGExporter::suggestedFilename(stored);
    writeText(target, "an older export");
    const mode_t previous = ::umask(022);
    FramePNGExporter::writePNG(stored, *database, target);
    ::umask(previous);

    const auto decoded = decodePNG(testing::fileBytes(target));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 320);
    EXPECT_EQ(decoded->height, 200);
    EXPECT_EQ(entries(), std::vector<std::string>{"Terminal_Frame_" + std::to_string(stored.id) + ".png"});

    const fs::path fresh = out / "fresh.png";
    const mode_t narrow = ::umask(077);
    FramePNGExporter::writePNG(stored, *database, fresh);
    ::umask(narrow);
    EXPECT_EQ(testing::fileMode(fresh), 0600u) << "the user's umask decides a new file's mode";
    EXPECT_EQ(testing::fileMode(target), 0644u);
}

TEST_F(FramePNGExporterWrite, AFailureIsReportedWithItsCodeAndLeavesWhatWasThere) {
    vault::FrameRecord noLocation = stored;
    noLocation.chunkSalt.reset();
    vault::FrameRecord unreadable = stored;
    unreadable.byteOffset = *stored.byteOffset + 1;  // points into the middle of a sealed record
    const fs::path existing = out / "keep.png";
    const fs::path folderInTheWay = out / "folder.png";
    fs::create_directories(folderInTheWay / "inside");

    struct Case {
        const char* what;
        const vault::FrameRecord* record;
        fs::path destination;
        int code;
    };
    const Case cases[] = {
        {"no picture location", &noLocation, existing, 1},
        {"picture cannot be decoded", &unreadable, existing, 1},
        {"folder does not exist", &stored, out / "missing" / "x.png", 2},
        {"a folder holds the name", &stored, folderInTheWay, 3},
    };
    for (const Case& c : cases) {
        writeText(existing, "earlier content");
        try {
            FramePNGExporter::writePNG(*c.record, *database, c.destination);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const FramePNGExportError& error) {
            EXPECT_EQ(error.code(), c.code) << c.what;
            if (c.code == 1) {
                EXPECT_STREQ(error.what(), "Frame image is unavailable.");
            } else {
                EXPECT_NE(error.systemError(), 0) << c.what;
            }
            EXPECT_FALSE(std::string(error.what()).empty());
        }
        EXPECT_EQ(testing::fileBytes(existing), Bytes({'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ', 'c', 'o', 'n',
                                                       't', 'e', 'n', 't'}))
            << c.what;
        EXPECT_EQ(entries(), (std::vector<std::string>{"folder.png", "keep.png"}))
            << c.what << ": nothing half-written is left behind";
        EXPECT_TRUE(fs::exists(folderInTheWay / "inside"));
    }
    EXPECT_STREQ(FramePNGExportError::domain, "TavorinExport");
}

}  // namespace
}  // namespace tavorin::shell
