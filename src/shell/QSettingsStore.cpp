#include "shell/QSettingsStore.h"

#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <system_error>

#include "util/Files.h"

namespace tavorin::shell {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QString keyOf(const std::string& key) { return QString::fromStdString(key); }

}  // namespace

QSettingsStore::QSettingsStore(const std::filesystem::path& file) : file_(file) {
    if (!file_.parent_path().empty()) {
        try {
            files::ensureOwnerOnlyDirectory(file_.parent_path());
        } catch (const std::exception&) {
            // Unwritable folder: the settings live in memory for this run (QSettings keeps them), which is
            // better than refusing to start.
        }
    }
    UniqueLock lock(mutex_);
    settings_ = std::make_unique<QSettings>(QString::fromStdString(file_.string()), QSettings::IniFormat);
    setAsideIfUnreadable();
}

void QSettingsStore::setAsideIfUnreadable() {
    // QSettings reads what it can of a damaged file and, at the next change, writes back only that: the
    // rest (an exclusion on a damaged line, say) would be gone without a word. A file it cannot open at
    // all reads as empty, which would turn every setting, exclusions included, to its default.
    std::error_code ec;
    const bool exists = std::filesystem::symlink_status(file_, ec).type() != std::filesystem::file_type::not_found;
    if (!exists) return;
    bool readable = std::filesystem::is_regular_file(file_, ec);
    if (readable) {
        const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
        char probe = 0;
        readable = fd >= 0 && ::read(fd, &probe, 1) >= 0;
        if (fd >= 0) ::close(fd);
    }
    // QSettings reads the file at its first use and only then knows whether it could.
    const QStringList keys = settings_->allKeys();
    if (readable && settings_->status() == QSettings::NoError) return;

    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    std::filesystem::path copy = file_;
    copy += std::string(".unreadable-") + stamp;
    for (int n = 2; std::filesystem::symlink_status(copy, ec).type() != std::filesystem::file_type::not_found; ++n) {
        copy = file_;
        copy += std::string(".unreadable-") + stamp + "-" + std::to_string(n);
    }
    std::filesystem::rename(file_, copy, ec);
    if (ec) {
        // Cannot even be moved (then its folder cannot be written either, and neither can the file):
        // what could be read stays in force for this run.
        setAsideNotice_ = "Tavorin could not read its settings file " + file_.string() +
                          " and cannot replace it; it runs with default settings, privacy protections on, "
                          "until the file can be read. Privacy exclusions in that file are not in force.";
        return;
    }
    setAsideCopy_ = copy;
    // What QSettings did read is carried over; an unreadable file gave nothing.
    std::vector<std::pair<QString, QVariant>> salvaged;
    if (readable)
        for (const QString& key : keys) salvaged.emplace_back(key, settings_->value(key));
    settings_ = std::make_unique<QSettings>(QString::fromStdString(file_.string()), QSettings::IniFormat);
    for (const auto& [key, value] : salvaged) settings_->setValue(key, value);
    settings_->sync();
    files::restrictToOwner(file_);
    setAsideNotice_ =
        std::string(readable ? "Part of Tavorin's settings file could not be read" : "Tavorin's settings file could not be read") +
        ". It was kept as " + copy.string() +
        (readable ? "; the settings that could be read are in force, the rest are back to their defaults."
                  : "; the settings are back to their defaults.") +
        " Privacy protections are on; check your privacy exclusions in Settings.";
}

QSettingsStore::~QSettingsStore() = default;

std::filesystem::path QSettingsStore::defaultFile() {
    return files::configHome() / "Tavorin" / "Tavorin.conf";
}

template <typename Write>
void QSettingsStore::write(Write&& write) {
    UniqueLock lock(mutex_);
    write(*settings_);
    settings_->sync();
    files::restrictToOwner(file_);
}

std::optional<bool> QSettingsStore::getBool(const std::string& key) const {
    UniqueLock lock(mutex_);
    const QVariant v = settings_->value(keyOf(key));
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    const QString text = v.toString().trimmed().toLower();
    if (text == u"true") return true;
    if (text == u"false") return false;
    return std::nullopt;
}

std::optional<double> QSettingsStore::getDouble(const std::string& key) const {
    UniqueLock lock(mutex_);
    const QVariant v = settings_->value(keyOf(key));
    if (v.typeId() != QMetaType::QString && v.typeId() != QMetaType::Double &&
        v.typeId() != QMetaType::LongLong && v.typeId() != QMetaType::Int)
        return std::nullopt;
    bool ok = false;
    const double d = v.toString().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<long long> QSettingsStore::getInteger(const std::string& key) const {
    UniqueLock lock(mutex_);
    const QVariant v = settings_->value(keyOf(key));
    if (v.typeId() != QMetaType::QString && v.typeId() != QMetaType::Double &&
        v.typeId() != QMetaType::LongLong && v.typeId() != QMetaType::Int)
        return std::nullopt;
    const QString text = v.toString().trimmed();
    bool ok = false;
    const long long i = text.toLongLong(&ok);
    if (ok) return i;
    // A number written as a double converts, as the in-memory store does.
    const double d = text.toDouble(&ok);
    if (ok && std::isfinite(d) && std::fabs(d) < 9.2e18) return static_cast<long long>(d);
    return std::nullopt;
}

std::optional<std::string> QSettingsStore::getString(const std::string& key) const {
    UniqueLock lock(mutex_);
    const QVariant v = settings_->value(keyOf(key));
    if (v.typeId() == QMetaType::QString) return v.toString().toStdString();
    if (v.typeId() == QMetaType::QStringList && v.toStringList().size() == 1)
        return v.toStringList().front().toStdString();
    return std::nullopt;
}

std::optional<std::vector<std::string>> QSettingsStore::getStringList(const std::string& key) const {
    UniqueLock lock(mutex_);
    const QString k = keyOf(key);
    if (!settings_->contains(k)) return std::nullopt;
    const QVariant v = settings_->value(k);
    std::vector<std::string> out;
    if (!v.isValid()) return out;  // how QSettings writes an empty list
    if (v.typeId() == QMetaType::QString) {
        out.push_back(v.toString().toStdString());
        return out;
    }
    if (v.typeId() != QMetaType::QStringList) return std::nullopt;
    for (const QString& item : v.toStringList()) out.push_back(item.toStdString());
    return out;
}

void QSettingsStore::setBool(const std::string& key, bool value) {
    write([&](QSettings& s) { s.setValue(keyOf(key), value); });
}

void QSettingsStore::setDouble(const std::string& key, double value) {
    write([&](QSettings& s) { s.setValue(keyOf(key), value); });
}

void QSettingsStore::setInteger(const std::string& key, long long value) {
    write([&](QSettings& s) { s.setValue(keyOf(key), static_cast<qlonglong>(value)); });
}

void QSettingsStore::setString(const std::string& key, const std::string& value) {
    write([&](QSettings& s) { s.setValue(keyOf(key), q(value)); });
}

void QSettingsStore::setStringList(const std::string& key, const std::vector<std::string>& value) {
    QStringList list;
    for (const auto& item : value) list.push_back(q(item));
    write([&](QSettings& s) { s.setValue(keyOf(key), list); });
}

void QSettingsStore::remove(const std::string& key) {
    write([&](QSettings& s) { s.remove(keyOf(key)); });
}

bool QSettingsStore::contains(const std::string& key) const {
    UniqueLock lock(mutex_);
    return settings_->contains(keyOf(key));
}

}  // namespace tavorin::shell
