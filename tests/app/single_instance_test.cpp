// One application per vault: the lock, the hand-over of a second launch's links, and the socket's care.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "AppTestSupport.h"
#include "app/SingleInstance.h"
#include "util/TempDir.h"

namespace tavorin::app {
namespace {

namespace fs = std::filesystem;

// Binds a socket at `path` and closes it without removing the file, as a crashed run leaves it.
void leaveStaleSocket(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// Forwards on a thread while the event loop serves the listener, as a second process would.
SingleInstance::ForwardResult forwardWhileServing(const fs::path& dir, const HandOver& request,
                                                  std::chrono::milliseconds patience = std::chrono::seconds(5)) {
    auto result = std::async(std::launch::async, [&] { return SingleInstance::forward(dir, request, patience); });
    testing::processEventsUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return result.get();
}

TEST(SingleInstanceWire, RoundTripsAndRefusesWhatIsMalformed) {
    const HandOver links{{"tavorin://frame/1", "tavorin://pin/2"}, false};
    EXPECT_EQ(SingleInstance::decode(SingleInstance::encode(links)), links);
    const HandOver reopen{{}, true};
    EXPECT_EQ(SingleInstance::encode(reopen), "tavorin-handover 1\nreopen\nend\n");
    EXPECT_EQ(SingleInstance::decode(SingleInstance::encode(reopen)), reopen);

    for (const char* bad : {"", "end\n", "tavorin-handover 2\nreopen\nend\n", "tavorin-handover 1\nreopen\n",
                            "tavorin-handover 1\nopen a\rb\nend\n", "tavorin-handover 1\nrm -rf\nend\n"})
        EXPECT_EQ(SingleInstance::decode(bad), std::nullopt) << bad;

    HandOver many;
    for (int i = 0; i < 100; ++i) many.links.push_back("tavorin://frame/" + std::to_string(i + 1));
    const auto decoded = SingleInstance::decode(SingleInstance::encode(many));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->links.size(), SingleInstance::maxLinks);
    EXPECT_EQ(decoded->links.front(), "tavorin://frame/1");
    EXPECT_EQ(SingleInstance::decode(std::string(SingleInstance::maxRequestBytes + 1, 'x')), std::nullopt);
}

// The desktop entry's actions travel by name, and only the four names exist: a message naming anything
// else, or two actions, is refused whole.
TEST(SingleInstanceWire, CarriesOnlyTheDesktopActionsByName) {
    for (const DesktopAction action :
         {DesktopAction::openTimeline, DesktopAction::togglePause, DesktopAction::openSettings, DesktopAction::quit}) {
        const HandOver request{{}, false, action};
        const std::string wire = SingleInstance::encode(request);
        EXPECT_EQ(wire, "tavorin-handover 1\naction " + std::string(desktopActionName(action)) + "\nend\n");
        EXPECT_EQ(SingleInstance::decode(wire), request);
    }
    for (const char* bad : {"tavorin-handover 1\naction reboot\nend\n", "tavorin-handover 1\naction quit \nend\n",
                            "tavorin-handover 1\naction QUIT\nend\n", "tavorin-handover 1\naction \nend\n",
                            "tavorin-handover 1\naction quit\naction toggle-pause\nend\n"})
        EXPECT_EQ(SingleInstance::decode(bad), std::nullopt) << bad;
}

TEST(SingleInstanceLock, OneHolderPerVaultUntilItGoes) {
    tavorin::testing::TempDir dir;
    const fs::path vault = dir / "data" / "Tavorin";
    auto first = SingleInstance::acquire(vault);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(SingleInstance::acquire(vault), nullptr);
    EXPECT_NE(SingleInstance::acquire(dir / "other-vault"), nullptr) << "another vault is another instance";
    EXPECT_EQ(static_cast<unsigned>(fs::status(vault).permissions()) & 0777, 0700u);
    EXPECT_EQ(static_cast<unsigned>(fs::status(vault / "app.lock").permissions()) & 0777, 0600u);

    // A second process sees the same: the lock belongs to the open file, not to this process's memory.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(SingleInstance::acquire(vault) == nullptr ? 0 : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    first.reset();
    EXPECT_NE(SingleInstance::acquire(vault), nullptr);
    EXPECT_TRUE(fs::exists(vault / "app.lock")) << "the lock file stays";
}

TEST(SingleInstanceHandOver, ASecondLaunchHandsOverItsLinksInOrderOrAsksToReopen) {
    tavorin::testing::TempDir dir;
    testing::widgetsApplication();
    auto instance = SingleInstance::acquire(dir.path());
    std::vector<HandOver> received;
    instance->listen([&](const HandOver& request) { received.push_back(request); });
    EXPECT_EQ(static_cast<unsigned>(fs::status(instance->socketPath()).permissions()) & 0777, 0600u);

    EXPECT_EQ(forwardWhileServing(dir.path(), {{"tavorin://frame/9", "tavorin://pin/3"}, false}),
              SingleInstance::ForwardResult::delivered);
    EXPECT_EQ(forwardWhileServing(dir.path(), {{}, true}), SingleInstance::ForwardResult::delivered);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].links, (std::vector<std::string>{"tavorin://frame/9", "tavorin://pin/3"}));
    EXPECT_TRUE(received[1].reopen);

    // A client that sends nonsense or nothing is dropped, and the next one is still served.
    const int idle = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, instance->socketPath().c_str());
    ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int noisy = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(noisy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::write(noisy, "hello\nend\n", 10), 10);
    EXPECT_EQ(forwardWhileServing(dir.path(), {{"tavorin://frame/1"}, false}), SingleInstance::ForwardResult::delivered);
    EXPECT_EQ(received.size(), 3u);
    ::close(idle);
    ::close(noisy);

    instance->stop();
    EXPECT_FALSE(fs::exists(instance->socketPath()));
}

TEST(SingleInstanceHandOver, NoAnswerWhenTheHolderDoesNotListen) {
    tavorin::testing::TempDir dir;
    auto instance = SingleInstance::acquire(dir.path());  // holds the lock, never listens
    EXPECT_EQ(SingleInstance::forward(dir.path(), {{}, true}, std::chrono::milliseconds(200)),
              SingleInstance::ForwardResult::noAnswer);
    leaveStaleSocket(dir / "app.sock");  // a socket nobody serves
    EXPECT_EQ(SingleInstance::forward(dir.path(), {{}, true}, std::chrono::milliseconds(200)),
              SingleInstance::ForwardResult::noAnswer);
}

TEST(SingleInstanceSocket, AStaleSocketIsReplacedAndOnlyOurOwnIsRemoved) {
    tavorin::testing::TempDir dir;
    testing::widgetsApplication();
    leaveStaleSocket(dir / "app.sock");
    auto instance = SingleInstance::acquire(dir.path());
    instance->listen([](const HandOver&) {});
    EXPECT_EQ(forwardWhileServing(dir.path(), {{}, true}), SingleInstance::ForwardResult::delivered);

    // Someone replaced the file meanwhile: at stop it is left alone.
    fs::remove(dir / "app.sock");
    leaveStaleSocket(dir / "app.sock");
    instance->stop();
    EXPECT_TRUE(fs::exists(dir / "app.sock"));

    // A regular file in the socket's place is not ours to remove: listening fails instead.
    fs::remove(dir / "app.sock");
    std::ofstream(dir / "app.sock") << "not a socket";
    instance.reset();
    auto again = SingleInstance::acquire(dir.path());
    EXPECT_THROW(again->listen([](const HandOver&) {}), std::system_error);
    EXPECT_TRUE(fs::is_regular_file(dir / "app.sock"));
}

}  // namespace
}  // namespace tavorin::app
