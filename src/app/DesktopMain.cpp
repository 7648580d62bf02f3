#include "app/DesktopMain.h"

#include <openssl/crypto.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/DesktopActions.h"
#include "app/DesktopComposition.h"
#include "app/DesktopNotice.h"
#include "app/DisplayProbe.h"
#include "app/RenderModes.h"
#include "app/ShutdownSignals.h"
#include "app/SingleInstance.h"
#include "app/TavorinAppDelegate.h"
#include "shelf/FrameDragOut.h"
#include "shell/QSettingsStore.h"
#include "showcase/DemoVault.h"
#include "util/SettingsStore.h"
#include "vault/VaultDatabase.h"
#include "vault/VaultLayout.h"

namespace tavorin::app {

namespace fs = std::filesystem;

namespace {

// Set while the application runs: if something ends the process from inside the event loop (Qt does when
// the X server goes away), the orderly shut-down still runs from the exit handlers.
std::function<void()>* exitShutdown = nullptr;

void runShutdownAtExit() {
    if (exitShutdown) {
        auto shutdown = std::exchange(exitShutdown, nullptr);
        (*shutdown)();
    }
}

// The program this process runs, as a path to start again: the installed file, or (when it was replaced
// or removed since we started) the very file we run from.
std::string ownExecutable() {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (!error && fs::exists(exe, error)) return exe.string();
    return "/proc/self/exe";
}

// Starts `arguments` as a new instance that outlives us, with none of our descriptors but the standard
// three (the vault's lock and sockets are ours alone). False when no process could be made.
bool startNewInstance(const std::vector<std::string>& arguments) {
    const std::string program = ownExecutable();
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec: the parent has threads.
        ::closefrom(3);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return true;
}

// Nothing of the application's prints: Qt's own diagnostics (a missing runtime folder, a tray the platform
// lacks) would be the only lines, and a message may quote a window title. Fatal messages still end the
// process as they must.
void discardQtMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "tavorin: %s\n", qPrintable(message));
        std::abort();
    }
}

bool hasVisibleWindows() {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        const Qt::WindowType type = window->type();
        if (window->isVisible() && type != Qt::Popup && type != Qt::ToolTip) return true;
    }
    return false;
}

// A failure that ends the launch, where a person looks: a desktop notification, or, without a
// notification daemon, a small error window. Needs a display (checked before).
void showLaunchFailure(const std::string& summary, const std::string& body, int argc, char** argv) {
    qInstallMessageHandler(discardQtMessages);
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tavorin");
    QApplication::setDesktopFileName("com.tavorin.Tavorin");
    if (sendDesktopNotificationAndWait(summary, body, 3000)) return;
    // Off screen nobody could close the window: stderr has said it already.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) return;
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(summary), QString::fromStdString(body),
                    QMessageBox::Ok);
    box.setObjectName(QStringLiteral("launchFailure"));
    box.exec();
}

int runApplication(int argc, char** argv) {
    // The shut-down may have to run from the exit handlers (below); OpenSSL would otherwise have torn
    // itself down in its own exit handler by then, and sealing the vault's index needs it.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    const std::vector<std::string> arguments(argv, argv + argc);
    const bool demo = TavorinAppDelegate::argumentsRequestDemoVault(arguments);
    const bool underTestHost = std::getenv("TAVORIN_TEST_HOST") != nullptr;
    if (demo && !demoVaultAvailable()) {
        std::fputs("tavorin: --demo-vault needs the showcase's demo vault, which this build does not have yet\n",
                   stderr);
        return 1;
    }
    preferXwaylandForQt();
    if (!displayIsAvailable()) {
        std::fprintf(stderr, "%s\n", noDisplayMessage);
        return 1;
    }

    std::optional<DesktopAction> action;
    if (const std::optional<std::string> name = desktopActionArgument(arguments)) {
        action = desktopActionFromName(*name);
        if (!action) {
            std::fputs("tavorin: --action takes one of open-timeline, toggle-pause, settings, quit, toggle-timeline\n", stderr);
            return 1;
        }
    }

    const fs::path vaultDirectory = vault::VaultDatabase::defaultVaultDirectory();
    const std::vector<std::string> links = TavorinAppDelegate::deepLinkArguments(arguments);
    // One argument is one link, whichever instance takes it: a link holding a line break (or any control
    // character) is refused whole rather than read as more than one request.
    if (const auto problem = SingleInstance::problemWith({links, links.empty() && !action, action})) {
        std::fprintf(stderr, "tavorin: %s\n", problem->c_str());
        return 2;
    }

    // The demo is one instance per user as well, but its lock never goes into the real vault's folder
    // (the demo must leave that untouched): it lives in the user's runtime folder, which is private and
    // gone at logout. Without one, each demo simply runs on its own.
    std::optional<fs::path> lockDirectory = vaultDirectory;
    if (demo) {
        lockDirectory.reset();
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && fs::path(runtime).is_absolute())
            lockDirectory = fs::path(runtime) / "tavorin";
    }
    std::unique_ptr<SingleInstance> instance;
    if (!underTestHost && lockDirectory) {
        const std::string lockName = demo ? "demo" : "app";
        try {
            instance = SingleInstance::acquire(*lockDirectory, lockName);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "tavorin: cannot use the vault folder: %s\n", error.what());
            // Started from the desktop (autostart, a menu) nobody reads stderr: say it there too.
            showLaunchFailure("Tavorin cannot start",
                              "Its vault folder " + vaultDirectory.string() + " cannot be used: " + error.what() +
                                  ". Make the folder writable (or free the disk it is on) and start Tavorin again.",
                              argc, argv);
            return 1;
        }
        if (!instance) {
            const HandOver request{links, links.empty() && !action, action};
            switch (SingleInstance::forward(*lockDirectory, request, std::chrono::seconds(5), lockName)) {
                case SingleInstance::ForwardResult::delivered:
                    return 0;
                case SingleInstance::ForwardResult::refused:
                    std::fputs("tavorin: the running Tavorin refused the request as malformed; nothing was opened\n",
                               stderr);
                    return 2;
                case SingleInstance::ForwardResult::noAnswer:
                    break;
            }
            std::fputs("tavorin: another Tavorin holds this vault but does not answer\n", stderr);
            return 1;
        }
    }
    if (action && !desktopActionStartsTheApplication(*action)) {
        // Pausing or quitting a Tavorin that does not run: nothing to do, and nothing is started.
        std::fputs("tavorin: Tavorin is not running\n", stderr);
        return 0;
    }

    // A run that was killed during a drag left its decrypted frame in its drag folder; the folders of
    // running processes are locked and stay.
    if (instance) shelf::DragOutFolder::removeStale();

    // Each demo instance seeds a folder of its own: a fresh private one (never a fixed path in a shared
    // folder, which another user could plant), removed at quit.
    fs::path demoVaultDirectory;
    if (demo) {
        try {
            demoVaultDirectory = showcase::makePrivateDemoVaultDirectory();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "tavorin: cannot create the demo vault folder: %s\n", error.what());
            return 1;
        }
    }

    qInstallMessageHandler(discardQtMessages);
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tavorin");
    QApplication::setDesktopFileName("com.tavorin.Tavorin");
    // A tray application: closing its last panel must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    // Before anything a killed run would leave behind (the instance's socket, below): from here on SIGTERM,
    // Ctrl-C and SIGHUP end the run in order, once its event loop runs.
    ShutdownSignals shutdownSignals([](int) { QCoreApplication::quit(); });

    // The demo runs on settings of its own that go with it: what is switched in a demo never reaches the
    // user's settings file.
    std::shared_ptr<SettingsStore> settings;
    std::optional<std::string> settingsSetAside;
    if (demo) {
        settings = std::make_shared<InMemorySettingsStore>();
    } else {
        auto stored = std::make_shared<shell::QSettingsStore>(shell::QSettingsStore::defaultFile());
        settingsSetAside = stored->setAsideNotice();
        settings = std::move(stored);
    }
    TavorinAppDelegate::Options options;
    options.demoVaultMode = demo;
    options.underTestHost = underTestHost;
    options.mcpSocketPath = vault::VaultLayout(vaultDirectory).mcpSocketPath();
    options.demoVaultDirectory = demoVaultDirectory;
    options.notify = sendDesktopNotification;
    options.launchNotice = settingsSetAside;
    // Relaunch ends this run the way Quit does; the new instance is started only after the shut-down has
    // stopped capture, closed the vault and let go of its lock (below), so it never finds the vault held
    // and this run never writes beside it.
    bool relaunchRequested = false;
    const auto relaunch = [&relaunchRequested] {
        relaunchRequested = true;
        QCoreApplication::quit();
    };
    options.relaunch = relaunch;
    TavorinAppDelegate delegate(
        options, makeDesktopBuilders({.demoVaultMode = demo, .vaultDirectory = vaultDirectory,
                                      .demoVaultDirectory = demoVaultDirectory, .relaunch = relaunch}),
        settings);

    if (instance) {
        try {
            instance->listen([&delegate](const HandOver& request) {
                if (!request.links.empty()) delegate.openURLs(request.links);
                if (request.action) delegate.performDesktopAction(*request.action);
                if (request.reopen) delegate.applicationShouldHandleReopen(hasVisibleWindows());
            });
        } catch (const std::exception&) {
            // Still the one instance (we hold the lock); later launches just cannot hand over their links.
        }
    }

    std::function<void()> shutdown = [&] {
        if (instance) instance->stop();
        delegate.applicationWillTerminate();
    };
    exitShutdown = &shutdown;

    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, [&] { delegate.applicationWillTerminate(); });
    QTimer::singleShot(0, &delegate, [&] {
        // The X server can go away while the launch itself still makes windows (Xlib then ends the
        // process from inside that call): the orderly shut-down must already be registered by then.
        // It runs once, whichever registration comes first.
        static bool launchExitRegistered = false;
        if (!launchExitRegistered) launchExitRegistered = std::atexit(runShutdownAtExit) == 0;
        delegate.startApplication();
        // Registered once everything is built: exit handlers run last-registered first, so ours runs
        // before those of the libraries the application has started using by now.
        static bool atExitRegistered = false;
        if (!atExitRegistered) atExitRegistered = std::atexit(runShutdownAtExit) == 0;
        if (!links.empty()) delegate.openURLs(links);
        if (action) delegate.performDesktopAction(*action);
    });
    app.exec();

    exitShutdown = nullptr;
    shutdown();
    if (relaunchRequested) {
        // The lock goes before the new instance starts: it takes the vault as the one instance. Links and
        // actions of this launch were handled already and are not given again.
        instance.reset();
        std::vector<std::string> again = {arguments.front()};
        if (demo) again.push_back("--demo-vault");
        // A new instance that cannot be started still leaves this one ended, as asked.
        if (!startNewInstance(again)) std::fputs("tavorin: could not start a new Tavorin\n", stderr);
    }
    return 0;
}

int runRenderMode(DesktopMode mode, const char* target) {
    // The showcase draws off screen: it never needs, nor waits for, a display.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    qInstallMessageHandler(discardQtMessages);
    static int argc = 1;
    static char name[] = "tavorin";
    static char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    if (mode == DesktopMode::renderWebScreenshots)
        return runScreenshotMode(target, showcaseScreenshotRenderer(), std::cout, std::cerr);
    return runVideoMode(target, showcaseVideoRenderer(), std::cout, std::cerr);
}

}  // namespace

int runDesktopMode(DesktopMode mode, const char* target, int argc, char** argv) {
    switch (mode) {
        case DesktopMode::application:
            return runApplication(argc, argv);
        case DesktopMode::renderWebScreenshots:
        case DesktopMode::renderDemoVideo:
            return runRenderMode(mode, target ? target : "");
    }
    return 1;
}

}  // namespace tavorin::app
