#include "util/SettingsStore.h"

#include <cmath>

namespace tavorin {

template <typename T>
std::optional<T> InMemorySettingsStore::get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    if (const T* v = std::get_if<T>(&it->second)) return *v;
    return std::nullopt;
}

void InMemorySettingsStore::set(const std::string& key, Value value) {
    std::lock_guard lock(mutex_);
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
    std::lock_guard lock(mutex_);
    values_.erase(key);
}

bool InMemorySettingsStore::contains(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return values_.count(key) != 0;
}

}  // namespace tavorin
