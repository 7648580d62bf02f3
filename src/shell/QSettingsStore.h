#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "util/SettingsStore.h"
#include "util/ThreadSafety.h"

class QSettings;

namespace tavorin::shell {

// The user's settings in an INI file, by default $XDG_CONFIG_HOME/Tavorin/Tavorin.conf (owner-only, in an
// owner-only folder). Every change is written to disk at once, so a crash loses nothing the user set.
//
// An INI file keeps text, not kinds, so a value's kind is read back from its text: "true"/"false" is a
// Bool, digits an integer or a number; a list of one item reads back as that item's text, and a string as
// a list of one. Each component reads its own keys with the kind it wrote, so this never shows.
// Thread-safe: one lock around the QSettings object.
class QSettingsStore final : public SettingsStore {
  public:
    explicit QSettingsStore(const std::filesystem::path& file);
    ~QSettingsStore() override;

    static std::filesystem::path defaultFile();
    const std::filesystem::path& file() const { return file_; }

    // A settings file that could not be read whole (damaged lines, or not readable at all) is never written
    // over: it is moved aside as "<name>.unreadable-<UTC time>", what could be read of it is carried into a
    // fresh file, and this says what happened, in words for the user (to be shown once: the next start
    // finds the fresh file). Nothing when the file was read as it is.
    const std::optional<std::string>& setAsideNotice() const { return setAsideNotice_; }
    const std::optional<std::filesystem::path>& setAsideCopy() const { return setAsideCopy_; }

    std::optional<bool> getBool(const std::string& key) const override;
    std::optional<double> getDouble(const std::string& key) const override;
    std::optional<long long> getInteger(const std::string& key) const override;
    std::optional<std::string> getString(const std::string& key) const override;
    std::optional<std::vector<std::string>> getStringList(const std::string& key) const override;

    void setBool(const std::string& key, bool value) override;
    void setDouble(const std::string& key, double value) override;
    void setInteger(const std::string& key, long long value) override;
    void setString(const std::string& key, const std::string& value) override;
    void setStringList(const std::string& key, const std::vector<std::string>& value) override;

    void remove(const std::string& key) override;
    bool contains(const std::string& key) const override;

  private:
    template <typename Write>
    void write(Write&& write);

    void setAsideIfUnreadable() REQUIRES(mutex_);

    std::filesystem::path file_;
    std::optional<std::string> setAsideNotice_;
    std::optional<std::filesystem::path> setAsideCopy_;
    mutable Mutex mutex_;
    std::unique_ptr<QSettings> settings_ GUARDED_BY(mutex_);
};

}  // namespace tavorin::shell
