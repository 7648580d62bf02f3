// `tavorin --mcp` as agents start it: a real process on pipes.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "../recall/CatalogueGolden.h"
#include "../recall/RecallTestSupport.h"
#include "ProcessSupport.h"
#include "platform/keychain/Keychain.h"
#include "platform/keychain/KeychainVaultKeyProvider.h"
#include "util/Image.h"
#include "util/Json.h"
#include "vault/VaultDatabase.h"
#include "vault/VaultKeyProvider.h"

namespace tavorin::entry {
namespace {

namespace fs = std::filesystem;

class MCPProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* binary = std::getenv("TAVORIN_BINARY");
        ASSERT_NE(binary, nullptr) << "TAVORIN_BINARY names the built executable";
        executable = binary;
        // A home of its own: no real vault, keychain or socket is ever looked at.
        environment = {"HOME=" + (home / "home").string(), "XDG_DATA_HOME=" + (home / "data").string(),
                       "XDG_CONFIG_HOME=" + (home / "config").string(),
                       "DBUS_SESSION_BUS_ADDRESS=", "TAVORIN_MCP_SOCK="};
    }

    recall::testing::TempDir home;
    std::string executable;
    std::vector<std::string> environment;
};

const std::string toolsList = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
                              "\n";

// The file name of every object in a loader trace (LD_DEBUG=files: "file=libc.so.6 [0];  needed by ...").
std::set<std::string> loadedObjects(const std::string& trace) {
    static const std::regex fileLine(R"(file=(\S+) \[)");
    std::set<std::string> objects;
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), fileLine); it != std::sregex_iterator(); ++it)
        objects.insert(fs::path((*it)[1].str()).filename().string());
    return objects;
}

// The C and C++ runtimes that every C++ program maps (and the sanitizers' runtimes in such a build).
bool isRuntimeLibrary(const std::string& object) {
    for (const char* prefix : {"libc.so", "libm.so", "libstdc++.so", "libgcc_s.so", "ld-linux", "libasan.so",
                               "libubsan.so", "liblsan.so", "libtsan.so"})
        if (object.starts_with(prefix)) return true;
    return false;
}

TEST_F(MCPProcessTest, PrintsTheCatalogueAndExitsZeroAtEndOfInput) {
    const auto result = testing::runProcess({executable, "--mcp"}, toolsList, environment);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, std::string(recall::testing::toolsListReply) + "\n");
    EXPECT_FALSE(fs::exists(home / "data" / "Tavorin")) << "nothing is created by listing tools";
}

TEST_F(MCPProcessTest, TheLinkNamedTavorinMcpServesWithoutTheFlag) {
    const fs::path link = fs::path(executable).parent_path() / "tavorin-mcp";
    ASSERT_TRUE(fs::is_symlink(link)) << "the build puts tavorin-mcp beside tavorin";
    const auto result = testing::runProcess({link.string()}, toolsList, environment);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, std::string(recall::testing::toolsListReply) + "\n");
}

TEST_F(MCPProcessTest, AnswersFromTheGivenDatabaseAndRendersNothing) {
    const auto result =
        testing::runProcess({executable, "--render-web-screenshots", (home / "shots").string(), "--mcp",
                             "--db", (home / "v.sqlite").string()},
                            R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_status"}})"
                            "\n",
                            environment);
    EXPECT_EQ(result.exitStatus, 0);
    const Json response = Json::parse(result.output);
    const Json status = Json::parse(response["result"]["content"][0]["text"].get<std::string>());
    EXPECT_EQ(status["databasePath"], (home / "v.sqlite").string());
    EXPECT_EQ(status["databaseExists"], false);
    EXPECT_FALSE(fs::exists(home / "shots"));
}

// The image codecs (libavcodec with the many libraries it pulls in, libheif, libpng, libjpeg, libswscale)
// come from their module only when an agent asks for a picture: listing tools, searching or reading what
// was on screen maps none of them, and the picture still comes back.
//
// An agent may start one process per call, and every shared library mapped adds to each start (its pages
// faulted in, its symbols bound). With the key in its file and no session bus, a call that needs no
// picture maps nothing beyond the C and C++ runtimes: SQLite, ICU and libcrypto are linked into the
// executable, and the keyring library (with the glib, gio and gcrypt it brings) is loaded only when there
// is a session bus to ask.
TEST_F(MCPProcessTest, LoadsTheImageCodecsOnlyWhenAPictureIsAskedFor) {
    const fs::path db = home / "data" / "Tavorin" / "vault.sqlite";
    const Bytes key(32, 0x42);
    platform::KeyFileStore(home / "config" / "Tavorin")
        .addSecret(platform::KeychainVaultKeyProvider::defaultService, platform::KeychainVaultKeyProvider::defaultAccount,
                   key);
    std::int64_t frameID = 0;
    {
        vault::InMemoryVaultKeyProvider keys(key);
        auto vault = vault::VaultDatabase::open(db, std::nullopt, vault::VaultDatabase::OpenMode::readWriteCreate, keys);
        Image picture = Image::make(96, 64);
        picture.fillRect(0, 0, 96, 64, 200, 180, 20);
        vault::FrameInsert frame;
        frame.capturedAt = 1.75e9;
        frame.appID = "org.example.Editor";
        frame.appName = "Editor";
        frame.windowTitle = "notes";
        frame.ocrText = "quarterly budget";
        frame.image = &picture;
        frameID = vault->insertFrame(frame).id;
        vault->close();
    }
    const auto call = [](int id, const std::string& tool, const std::string& arguments) {
        return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
               tool + R"(","arguments":)" + arguments + "}}\n";
    };
    struct Case {
        std::string name;
        std::string input;
        bool picture;
    };
    const std::vector<Case> cases{
        {"list", toolsList, false},
        {"search", call(2, "search_screen_memory", R"({"query":"budget"})"), false},
        {"recent", call(3, "recent_activity", R"({"minutes":60})"), false},
        {"picture", call(4, "get_screen_frame", R"({"frame_id":)" + std::to_string(frameID) + R"(,"format":"png"})"),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path trace = home / ("loader-" + c.name);
        auto env = environment;
        env.push_back("LD_DEBUG=files");
        env.push_back("LD_DEBUG_OUTPUT=" + trace.string());
        const auto result = testing::runProcess({executable, "--mcp", "--db", db.string(), "--no-socket"}, c.input, env);
        ASSERT_EQ(result.exitStatus, 0);
        const Json reply = Json::parse(result.output);
        ASSERT_TRUE(reply.contains("result")) << result.output.substr(0, 300);
        if (c.name != "list") {
            EXPECT_EQ(reply["result"]["isError"], false) << result.output.substr(0, 300);
            const bool hasImage = reply["result"]["content"].size() == 2 &&
                                  reply["result"]["content"][1]["type"] == "image";
            EXPECT_EQ(hasImage, c.picture);
        }
        // The loader's own account of every object it mapped, in "<trace>.<pid>".
        std::string loaded;
        for (const auto& entry : fs::directory_iterator(home.path()))
            if (entry.path().filename().string().starts_with(trace.filename().string() + ".")) {
                std::ifstream in(entry.path());
                loaded.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        ASSERT_FALSE(loaded.empty()) << "no loader trace";
        for (const char* library : {"libavcodec", "libheif", "libpng", "libjpeg", "libswscale", "libx265"})
            EXPECT_EQ(loaded.find(library) != std::string::npos, c.picture) << library;
        if (!c.picture)
            for (const std::string& object : loadedObjects(loaded))
                EXPECT_TRUE(isRuntimeLibrary(object)) << object << " is mapped";
    }
}

TEST_F(MCPProcessTest, SurvivesAClosedOutput) {
    std::string input;
    for (int i = 0; i < 200; ++i) input += toolsList;
    const auto result = testing::runProcess({executable, "--mcp"}, input, environment, /*closeOutput=*/true);
    EXPECT_EQ(result.signal, 0) << "not ended by SIGPIPE";
    EXPECT_EQ(result.exitStatus, 0);
}

}  // namespace
}  // namespace tavorin::entry
