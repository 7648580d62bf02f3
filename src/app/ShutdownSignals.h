#pragma once

#include <functional>
#include <memory>

#include <QObject>

class QSocketNotifier;

namespace tavorin::app {

// Turns SIGTERM (the session ending, `kill`), SIGINT (Ctrl-C) and SIGHUP (the terminal going away) into a
// call of `onSignal` on the thread of the Qt event loop, where the orderly shut-down can run. The handler
// only writes the signal's number to a pipe (the one thing that is safe inside a handler). One instance per
// process; the previous dispositions are restored when it goes.
class ShutdownSignals : public QObject {
    Q_OBJECT

  public:
    explicit ShutdownSignals(std::function<void(int signal)> onSignal);
    ~ShutdownSignals() override;

  private:
    std::function<void(int)> onSignal_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tavorin::app
