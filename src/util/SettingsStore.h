#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/ThreadSafety.h"

namespace tavorin {

// The user's settings by key ("com.tavorin.mac.…"). Each component reads and writes the keys it owns.
// A getter returns nothing when the key is absent or holds a value of another kind, so the caller's
// default applies.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;

    virtual std::optional<bool> getBool(const std::string& key) const = 0;
    virtual std::optional<double> getDouble(const std::string& key) const = 0;
    virtual std::optional<long long> getInteger(const std::string& key) const = 0;
    virtual std::optional<std::string> getString(const std::string& key) const = 0;
    virtual std::optional<std::vector<std::string>> getStringList(const std::string& key) const = 0;

    virtual void setBool(const std::string& key, bool value) = 0;
    virtual void setDouble(const std::string& key, double value) = 0;
    virtual void setInteger(const std::string& key, long long value) = 0;
    virtual void setString(const std::string& key, const std::string& value) = 0;
    virtual void setStringList(const std::string& key, const std::vector<std::string>& value) = 0;

    virtual void remove(const std::string& key) = 0;
    virtual bool contains(const std::string& key) const = 0;
};

// A switch that guards something (a privacy protection, or keeping text out of somewhere) read so that it
// fails safe: only a clear word for the other position leaves `safePosition`. Clear words are a Boolean,
// the numbers 1 and 0, and (ignoring case and spaces) "true"/"false", "yes"/"no", "on"/"off", "1"/"0".
// An absent key, a typo or any other value reads as `safePosition`.
bool readFailSafeSwitch(const SettingsStore& settings, const std::string& key, bool safePosition);

// Settings kept in memory only: tests, throw-away and demo runs. Thread-safe.
class InMemorySettingsStore final : public SettingsStore {
public:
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
    using Value = std::variant<bool, double, long long, std::string, std::vector<std::string>>;
    template <typename T>
    std::optional<T> get(const std::string& key) const;
    void set(const std::string& key, Value value);

    mutable Mutex mutex_;
    std::map<std::string, Value> values_ GUARDED_BY(mutex_);
};

}  // namespace tavorin
