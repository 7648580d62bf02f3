#pragma once

// Starting Tavorin when the user logs in, as an XDG autostart entry of ours:
// $XDG_CONFIG_HOME/autostart/com.tavorin.Tavorin.desktop (default ~/.config/autostart).
//
// Threads: any one thread at a time (the settings window calls it on the main thread). Errors: `setEnabled`
// throws std::system_error when the entry cannot be written or removed; `isEnabled` never throws.

#include <filesystem>
#include <string>
#include <string_view>

namespace tavorin::settings {

// What the settings window needs of the login item; tests hand in the real one over a temporary folder.
class LoginItem {
  public:
    virtual ~LoginItem() = default;
    // Whether the session will start us at login.
    virtual bool isEnabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
};

class XdgAutostartLoginItem final : public LoginItem {
  public:
    static constexpr std::string_view kFileName = "com.tavorin.Tavorin.desktop";

    // `autostartDirectory` is where the entry lives; `executable` is what it starts.
    XdgAutostartLoginItem(std::filesystem::path autostartDirectory, std::string executable);
    // The user's own autostart folder ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart).
    static std::filesystem::path defaultDirectory();

    const std::filesystem::path& entryPath() const { return entryPath_; }

    // True when our entry is there as a regular file of ours that the desktop will run: not Hidden, not
    // switched off by X-GNOME-Autostart-enabled=false.
    bool isEnabled() const override;
    // On: writes the entry whole (a new file renamed over the old one; a link planted at its name is
    // replaced, never written through). Off: removes the entry (the link itself, when one is there).
    void setEnabled(bool enabled) override;

    // The entry's text for `executable`.
    static std::string entryText(const std::string& executable);

  private:
    std::filesystem::path directory_;
    std::filesystem::path entryPath_;
    std::string executable_;
};

// One argument of an Exec= line as the Desktop Entry rules want it: quoted when it holds a reserved
// character (with ", `, $ and \ escaped inside the quotes), "%" doubled, and the result escaped once more as
// a string value (backslashes doubled; newline, tab and carriage return as \n, \t, \r).
std::string desktopExecArgument(std::string_view argument);

}  // namespace tavorin::settings
