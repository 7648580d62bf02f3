// Tables on frames: found from the words' boxes, cut into rows and cells, written as Markdown with the
// frame's secrets hidden; and text that lines up without being a table left alone. First on word boxes
// laid out as a monospaced screen lays them out, then on rendered screens read by real Tesseract, then
// through the frame task into the vault.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FakeRecognizer.h"
#include "RenderedFrames.h"
#include "RenderedTables.h"
#include "capture/FramePipeline.h"
#include "capture/OCREngine.h"
#include "capture/TableExtraction.h"
#include "vault/VaultDbTestSupport.h"

namespace tavorin::testing {
namespace {

using namespace tavorin::capture;

// A frame of 1000 × 1000 pixels with text in a monospaced font: characters 10 px wide, 16 px high, lines
// 20 px apart, from the top-left corner; every run of non-spaces is a word.
constexpr int kFrame = 1000;
std::vector<OCRWordBox> monospaced(const std::vector<std::string>& lines, int firstLine = 0) {
    std::vector<OCRWordBox> words;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const std::string& line = lines[l];
        std::size_t i = 0;
        while ((i = line.find_first_not_of(' ', i)) != std::string::npos) {
            const std::size_t end = std::min(line.find(' ', i), line.size());
            const double y = double(firstLine + static_cast<int>(l)) * 20 + 2;
            words.push_back({line.substr(i, end - i), {(double(i) * 10 + 1) / kFrame, y / kFrame,
                                                        (double(end - i) * 10 - 2) / kFrame, 16.0 / kFrame}});
            i = end;
        }
    }
    return words;
}

std::vector<std::vector<std::string>> cells(const RecognizedTable& table) {
    return TableExtraction::cellTexts({table}, {}).front();
}

std::string show(const std::vector<RecognizedTable>& tables) {
    return TableExtraction::sanitizedMarkdown(tables, {}).value_or("(no table)");
}

const std::vector<std::string> kListing = {
    "drwxr-xr-x 2 anna anna   4096 Dec 14 09:12 assets",
    "-rw-r--r-- 1 anna anna   1873 Dec 15 11:40 CMakeLists.txt",
    "-rw-r--r-- 1 anna staff   220 Nov  3 17:05 LICENSE",
    "-rwxr-xr-x 1 anna anna  18544 Dec 15 12:01 build.sh",
};

TEST(TableExtraction, FindsTablesWhereColumnsAreLaidOutAndNothingElse) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::size_t> rowsPerTable;  // one entry per table
    };
    std::vector<std::string> titled = {"Quarterly figures by region", "", "Region   Q1     Q2     Total",
                                       "North    1250   980    2230", "South    2100   1875   3975",
                                       "East     760    1040   1800", "",
                                       "All figures in thousands of euros, before tax and after returns."};
    std::vector<std::string> two = {"Name    Size", "alpha   12", "beta    7", "gamma   130", "", "", "",
                                    "Host      Port   State", "db1       5432   up", "cache     6379   down",
                                    "queue     5672   up"};
    std::vector<std::string> listing = kListing;
    listing.insert(listing.begin(), {"$ ls -l", "total 48"});
    listing.push_back("$");
    const Case cases[] = {
        {"ls -l between prompts", listing, {4}},
        {"a table between a title and a paragraph", titled, {4}},
        {"two tables", two, {4, 4}},
        {"prose", {"The quarterly report is due on Friday and the figures for the north and",
                   "south regions are still missing from the shared folder; please send them",
                   "before noon so that the summary can go out to the board in time for the",
                   "meeting on Monday morning."},
         {}},
        {"code", {"def render(self, frame):", "    width, height = frame.size", "    if width == 0:",
                  "        return None", "    return self.draw(width, height)"},
         {}},
        {"code lined up one space apart", {"x = 1", "y = 2", "z = 3", "w = 4"}, {}},
        {"code beside an editor's line numbers", {" 8 def render(self, frame):", " 9     width = frame.width",
                                                   "10     height = frame.height", "11     if not width:",
                                                   "12         return None"},
         {}},
        {"two rows are not enough", {"Name    Size", "alpha   12"}, {}},
        {"a shell session", {"$ cd src", "$ make -j4 all", "$ ./run --verbose", "$ git status"}, {}},
    };
    for (const Case& c : cases) {
        const std::vector<RecognizedTable> tables = TableExtraction::findTables(monospaced(c.lines), kFrame, kFrame);
        std::vector<std::size_t> rows;
        for (const RecognizedTable& t : tables) rows.push_back(t.rows.size());
        EXPECT_EQ(rows, c.rowsPerTable) << c.name << "\n" << show(tables);
    }
}

TEST(TableExtraction, CutsRowsIntoTheirColumns) {
    const std::vector<RecognizedTable> listing = TableExtraction::findTables(monospaced(kListing), kFrame, kFrame);
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_EQ(cells(listing[0])[2], (std::vector<std::string>{"-rw-r--r--", "1", "anna", "staff", "220", "Nov", "3",
                                                              "17:05", "LICENSE"}));

    // Cells of several words, and a cell left empty.
    const std::vector<RecognizedTable> order = TableExtraction::findTables(
        monospaced({"Order   Items                Total", "#1042   Desk lamp            49.90",
                    "#1057   Standing desk frame  389.00", "#1063                        24.50"}),
        kFrame, kFrame);
    ASSERT_EQ(order.size(), 1u);
    EXPECT_EQ(cells(order[0])[2], (std::vector<std::string>{"#1057", "Standing desk frame", "389.00"}));
    EXPECT_EQ(cells(order[0])[3], (std::vector<std::string>{"#1063", "", "24.50"}));
    EXPECT_EQ(TableExtraction::sanitizedMarkdown(order, {}),
              "| Order | Items | Total |\n| --- | --- | --- |\n| #1042 | Desk lamp | 49.90 |\n"
              "| #1057 | Standing desk frame | 389.00 |\n| #1063 |  | 24.50 |");
}

TEST(TableExtraction, HidesWhatMaskingFoundAndWhatThePatternsFind) {
    // Cells starting at characters 0, 10 and 50.
    auto row = [](std::string a, std::string b, std::string c) {
        a.resize(10, ' ');
        b.resize(40, ' ');
        return a + b + c;
    };
    const std::vector<std::string> lines = {row("Service", "Token", "Owner"),
                                            row("mail", "Xq7Lm2Vt9RbWc4Ns8KdYh3Jf8Lm2Vt9Rb", "anna"),
                                            row("deploy", "ghp_Rk4Tz9WmQ2xLb7NcVp5Hs8Dj3Fg6YaE1", "ben"),
                                            row("backup", "none", "carl")};
    const std::vector<RecognizedTable> tables = TableExtraction::findTables(monospaced(lines), kFrame, kFrame);
    ASSERT_EQ(tables.size(), 1u) << show(tables);
    // Masking found the first token (it has no vendor prefix: the lines around it told); its bar reaches a
    // little beyond the token, as bars do.
    const NormalizedRect bar{(100.0 - 4) / kFrame, 20.0 / kFrame, (330.0 + 8) / kFrame, 20.0 / kFrame};
    const auto texts = TableExtraction::cellTexts(tables, {bar});
    EXPECT_EQ(texts[0][1], (std::vector<std::string>{"mail", "[REDACTED]", "anna"}));
    // The second one no bar covers here; the patterns know it.
    EXPECT_EQ(texts[0][2], (std::vector<std::string>{"deploy", "[REDACTED]", "ben"}));
    EXPECT_EQ(texts[0][3], (std::vector<std::string>{"backup", "none", "carl"}));
}

// ---- Rendered screens, real recognition ----

std::vector<std::string> markdownLines(const std::string& markdown) {
    std::vector<std::string> out;
    std::istringstream in(markdown);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool hasLineWith(const std::vector<std::string>& lines, const std::vector<std::string>& parts) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        std::size_t at = 0;
        for (const std::string& part : parts) {
            at = line.find(part, at);
            if (at == std::string::npos) return false;
            ++at;  // neighbouring cells share their bar
        }
        return true;
    });
}

OCRResult readWithTables(const Image& image) {
    OCRRequest request;
    request.extractTables = true;
    return OCREngine::recognize(image, request);
}

TEST(TablesOnScreen, ASpreadsheetAPageAndATerminalGiveTheirTables) {
    struct Case {
        const char* name;
        Image image;
        std::vector<std::vector<std::string>> rows;  // cells expected in this order on one line each
        std::size_t minimumLines;
    };
    const Case cases[] = {
        {"spreadsheet", testframes::renderSpreadsheet(),
         // (Recognition reads "Q1" as "Qi" at this size; the cells are what matters here.)
         {{"| Region |", " | Q2 | ", " | Total |"},
          // The columns of figures that the page layout of the lines drops are there.
          {"| North | 1,250 | 980 | 1,430 | 3,660 |"},
          {"| Central | 430 | 615 | 702 | 1,747 |"}},
         7},
        {"web page", testframes::renderHtmlTable(),
         {{"| Order |", "| Placed on |", "| Items |", "| Reference |", "| Total |"},
          {"| #1057 |", "| 18 Nov 2026 |", "| Standing desk frame |", "INV-2026-107", "389.00 |"}},
         6},
        {"ls -l", testframes::renderTerminalLines(
                      [] {
                          std::vector<std::vector<testframes::TextRun>> runs;
                          for (const std::string& l : testframes::lsLongListing()) runs.push_back({{l}});
                          return runs;
                      }(),
                      16)
             .image,
         // (Recognition reads the permissions poorly; what follows them is read well.)
         {{"| 1 | anna | staff | 220 | Nov | 3 | 17:05 | LICENSE |"},
          {"| 5 | anna | anna | 4096 | Dec | 12 | 16:27 | src |"},
          {"| 18544 |", "| build.sh |"}},
         7},
    };
    for (const Case& c : cases) {
        const OCRResult read = readWithTables(c.image);
        ASSERT_EQ(read.tables.size(), 1u) << c.name << "\n" << show(read.tables) << "\n" << read.fullText;
        const std::string markdown = TableExtraction::sanitizedMarkdown(read.tables, {}).value_or("");
        const std::vector<std::string> lines = markdownLines(markdown);
        EXPECT_GE(lines.size(), c.minimumLines) << c.name << "\n" << markdown;
        for (const auto& row : c.rows) EXPECT_TRUE(hasLineWith(lines, row)) << c.name << "\n" << markdown;
        // What is around the table is not in it.
        for (const char* outside : {"total 48", "$ ls", "Spreadsheet", "Order history", "support team"})
            EXPECT_EQ(markdown.find(outside), std::string::npos) << c.name << ": " << outside << "\n" << markdown;
    }
}

TEST(TablesOnScreen, ProseCodeAndAShellSessionGiveNoTable) {
    const struct {
        const char* name;
        Image image;
    } cases[] = {
        {"article", testframes::renderBrowser().image},
        {"editor", testframes::renderEditor().image},
        {"terminal", testframes::renderTerminal().image},
    };
    for (const auto& c : cases) {
        const OCRResult read = readWithTables(c.image);
        EXPECT_FALSE(read.fullText.empty()) << c.name;
        EXPECT_TRUE(read.tables.empty()) << c.name << "\n" << show(read.tables);
    }
}

TEST(TablesOnScreen, AreOnlyLookedForWhenAskedAndOnAWholeFrame) {
    const Image sheet = testframes::renderSpreadsheet();
    EXPECT_TRUE(OCREngine::recognize(sheet, {}).tables.empty());
    OCRRequest partial;
    partial.extractTables = true;
    partial.dirtyROI = NormalizedRect{0, 0, 0.5, 0.5};
    EXPECT_TRUE(OCREngine::recognize(sheet, partial).tables.empty());
}

// ---- Through the frame task into the vault ----

TEST(TablesInTheVault, AreStoredOnASceneSwitchWithTheirSecretsHidden) {
    VaultSandbox sandbox;
    vault::InMemoryVaultKeyProvider keys;
    std::shared_ptr<vault::VaultDatabase> vault = openVault(sandbox.databasePath(), keys);
    const FrameTaskServices services{
        .database = vault,
        .deduplicator = std::make_shared<LumaTileDeduplicator>(),
        .recognizer = OCREngine::sharedRecognizer(),
        .wallClock = [] { return 1'700'000'000.0; },
    };
    const std::string token = "ghp_Rk4Tz9WmQ2xLb7NcVp5Hs8Dj3Fg6YaE1";
    FrameTaskInput input{
        .image = std::make_shared<const Image>(testframes::renderHtmlTable(token)),
        .contextKey = "firefox|Order history|shop.example",
        .sameContext = false,
        .secondsSincePreviousSave = 30,
        .secondsSinceUserInput = 1,
        .previousText = "",
        .previousDHash = 0,
        .cachedBoxes = {},
        .maskOnImage = true,
        .appID = "firefox",
        .appName = "Firefox",
        .windowTitle = "Order history",
        .browserURL = "https://shop.example/orders",
    };
    const ProcessedFrameOutcome outcome = processFrame(input, services);
    ASSERT_EQ(outcome.kind, FrameOutcomeKind::captured);
    ASSERT_TRUE(outcome.record.tablesMarkdown) << outcome.record.ocrText;
    const std::string& markdown = *outcome.record.tablesMarkdown;
    EXPECT_NE(markdown.find("| Standing desk frame |"), std::string::npos) << markdown;
    EXPECT_NE(markdown.find("[REDACTED]"), std::string::npos) << markdown;
    EXPECT_EQ(markdown.find("YaE1"), std::string::npos) << markdown;

    // As every reader gets it back from the vault.
    const std::optional<vault::FrameRecord> stored = vault->frame(outcome.record.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->tablesMarkdown, outcome.record.tablesMarkdown);

    // The next frame of the same page, read in part, has no tables: they are read on scene switches.
    input.sameContext = true;
    input.previousText = outcome.record.ocrText;
    input.previousDHash = outcome.record.lumaDHash;
    input.cachedBoxes = outcome.updatedBoxes;
    input.image = std::make_shared<const Image>(testframes::renderHtmlTable("INV-2026-118"));
    const ProcessedFrameOutcome next = processFrame(input, services);
    if (next.kind == FrameOutcomeKind::captured) {
        EXPECT_FALSE(next.record.tablesMarkdown) << *next.record.tablesMarkdown;
    }
}

}  // namespace
}  // namespace tavorin::testing
