#pragma once

// The search field as the panel's key handling sees it: its state while it has the keyboard and the
// editing commands the panel takes over from Qt Quick (Ctrl+Shift+Z, Ctrl+V, …). The view keeps the state
// current from its TextInput and carries out each command it is given, so the window never looks for the
// field by name or calls its methods by string.
//
// Threads: GUI thread only. Ownership: the panel window owns it; the view holds it as a required property.

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include <optional>

#include "timeline/TimelineLogic.h"

namespace tavorin::timeline {

class SearchFieldCommands : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the timeline panel")
    // Written by the view (bindings to its TextInput).
    Q_PROPERTY(bool hasKeyboard MEMBER hasKeyboard_ NOTIFY stateChanged)
    Q_PROPERTY(int length MEMBER length_ NOTIFY stateChanged)
    Q_PROPERTY(int caret MEMBER caret_ NOTIFY stateChanged)
    Q_PROPERTY(int selectionLength MEMBER selectionLength_ NOTIFY stateChanged)

  public:
    enum Command {
        Redo,
        Paste,
        SelectAll,
        Cut,
        Undo,
        Copy,
        // Removes the whole text through the field's own editing, so that Undo brings it back.
        Clear,
    };
    Q_ENUM(Command)

    using QObject::QObject;

    // The state while the field has the keyboard, nothing otherwise.
    std::optional<SearchFieldState> state() const;
    // Asks the view to carry out `command` on the field (whether or not it has the keyboard).
    void perform(Command command) { emit commandRequested(command); }

  signals:
    void stateChanged();
    void commandRequested(tavorin::timeline::SearchFieldCommands::Command command);

  private:
    bool hasKeyboard_ = false;
    int length_ = 0;
    int caret_ = 0;
    int selectionLength_ = 0;
};

}  // namespace tavorin::timeline
