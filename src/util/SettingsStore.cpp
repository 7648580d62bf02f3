#include "util/SettingsStore.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace tavorin {

template <typename T>
std::optional<T> InMemorySettingsStore::get(const std::string& key) const {
    UniqueLock lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    if (const T* v = std::get_if<T>(&it->second)) return *v;
    return std::nullopt;
}

void InMemorySettingsStore::set(const std::string& key, Value value) {
    UniqueLock lock(mutex_);
    values_[key] = std::move(value);
}

std::optional<bool> InMemorySettingsStore::getBool(const std::string& key) const { return get<bool>(key); }
std::optional<std::string> InMemorySettingsStore::getString(const std::string& key) const {
    return get<std::string>(key);
}
std::optional<std::vector<std::string>> InMemorySettingsStore::getStringList(const std::string& key) const {
    return get<std::vector<std::string>>(key);
}

// Numbers convert between integer and floating point, as stored preferences do.
std::optional<double> InMemorySettingsStore::getDouble(const std::string& key) const {
    if (auto d = get<double>(key)) return d;
    if (auto i = get<long long>(key)) return static_cast<double>(*i);
    return std::nullopt;
}

std::optional<long long> InMemorySettingsStore::getInteger(const std::string& key) const {
    if (auto i = get<long long>(key)) return i;
    if (auto d = get<double>(key)) {
        if (std::isfinite(*d) && std::fabs(*d) < 9.2e18) return static_cast<long long>(*d);
    }
    return std::nullopt;
}

void InMemorySettingsStore::setBool(const std::string& key, bool value) { set(key, value); }
void InMemorySettingsStore::setDouble(const std::string& key, double value) { set(key, value); }
void InMemorySettingsStore::setInteger(const std::string& key, long long value) { set(key, value); }
void InMemorySettingsStore::setString(const std::string& key, const std::string& value) { set(key, value); }
void InMemorySettingsStore::setStringList(const std::string& key, const std::vector<std::string>& value) {
    set(key, value);
}

void InMemorySettingsStore::remove(const std::string& key) {
    UniqueLock lock(mutex_);
    values_.erase(key);
}

bool InMemorySettingsStore::contains(const std::string& key) const {
    UniqueLock lock(mutex_);
    return values_.count(key) != 0;
}

namespace {

// The position a stored value names clearly, or nothing.
std::optional<bool> clearPosition(const SettingsStore& settings, const std::string& key) {
    if (const auto b = settings.getBool(key)) return *b;
    if (const auto s = settings.getString(key)) {
        std::string word;
        for (const unsigned char c : *s)
            if (!std::isspace(c)) word.push_back(static_cast<char>(std::tolower(c)));
        for (const char* on : {"true", "yes", "on", "1"})
            if (word == on) return true;
        for (const char* off : {"false", "no", "off", "0"})
            if (word == off) return false;
        return std::nullopt;
    }
    if (const auto i = settings.getInteger(key); i && (*i == 0 || *i == 1)) {
        // Only a whole 0 or 1: 0.5 reads back as the integer 0 and must not count as off.
        const auto d = settings.getDouble(key);
        if (!d || *d == static_cast<double>(*i)) return *i == 1;
    }
    return std::nullopt;
}

}  // namespace

bool readFailSafeSwitch(const SettingsStore& settings, const std::string& key, bool safePosition) {
    if (!settings.contains(key)) return safePosition;
    const auto position = clearPosition(settings, key);
    return position ? *position : safePosition;
}

}  // namespace tavorin
