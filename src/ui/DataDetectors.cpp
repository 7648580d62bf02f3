#include "ui/DataDetectors.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <algorithm>
#include <string_view>

#include "util/Text.h"

namespace tavorin::ui {

namespace {

using text::Regex;
using text::Utf16Range;

std::u16string_view view(const QString& s) {
    return {reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size())};
}

// ICU syntax. Every pattern starts where a token starts: not inside a word, a number or an address.
const Regex& linkPattern() {
    static const Regex r(std::string_view(
                             R"((?<![\p{L}\p{N}@/._~:%+=?&#\-])(?:https?://|www\.)[^\s<>"'`|\\^{}\[\]]+)"),
                         Regex::caseInsensitive);
    return r;
}

const Regex& emailPattern() {
    static const Regex r(
        std::string_view(R"((?<![\p{L}\p{N}._%+\-])(?:mailto:)?[A-Za-z0-9._%+\-]+@[A-Za-z0-9](?:[A-Za-z0-9\-]*[A-Za-z0-9])?)"
                         R"((?:\.[A-Za-z0-9](?:[A-Za-z0-9\-]*[A-Za-z0-9])?)*\.[A-Za-z]{2,}(?![\p{L}\p{N}_\-]|\.[A-Za-z0-9]))"),
        Regex::caseInsensitive);
    return r;
}

const Regex& isoDatePattern() {
    static const Regex r(std::string_view(R"((?<![\p{N}.:/\-])\d{4}-\d{2}-\d{2}(?![\p{N}]|-\d))"));
    return r;
}

// 15.12.2026 and 12/15/2026, not the parts of a version or a machine's address.
const Regex& numericDatePattern() {
    static const Regex r(std::string_view(
        R"((?<![\p{N}.:/\-])(?:\d{1,2}\.\d{1,2}\.(?:\d{4}|\d{2})|\d{1,2}/\d{1,2}/(?:\d{4}|\d{2}))(?![\p{N}]|[./:\-]\d))"));
    return r;
}

const Regex& namedDatePattern() {
    static const Regex r(
        std::string_view(
            R"((?<![\p{L}\p{N}])(?:\d{1,2}(?:st|nd|rd|th)?\.?\s+)?)"
            R"((?:jan(?:uary|uar)?|feb(?:ruary|ruar)?|mar(?:ch)?|märz|apr(?:il)?|may|mai|june?|juni|july?|juli)"
            R"(|aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|okt(?:ober)?|nov(?:ember)?|dec(?:ember)?|dez(?:ember)?)\.?)"
            R"((?:\s+\d{1,2}(?:st|nd|rd|th)?(?![\p{N}:]))?(?:,?\s+\d{4}(?![\p{N}:]))?(?![\p{L}\p{N}]))"),
        Regex::caseInsensitive);
    return r;
}

const Regex& phonePattern() {
    static const Regex r(std::string_view(
        R"((?<![\p{L}\p{N}+/.:\-])(?:\+\d{1,3}[ .\-]?)?(?:\(\d{1,5}\)[ .\-]?)?\d{2,8}(?:[ .\-]\d{2,8}){0,4})"
        R"((?![\p{L}\p{N}]|[.:/\-]\d))"));
    return r;
}

int digitCount(const QString& s) {
    return static_cast<int>(std::count_if(s.begin(), s.end(), [](QChar c) { return c.isDigit(); }));
}

// A link as it reads, without what usually follows one in text: a full stop, a comma, a closing
// bracket that has no opening one inside the link.
QString trimLinkEnd(QString link) {
    while (!link.isEmpty()) {
        const QChar last = link.back();
        if (QStringLiteral(".,;:!?'\"").contains(last)) {
            link.chop(1);
            continue;
        }
        if (last == u')' && link.count(u'(') < link.count(u')')) {
            link.chop(1);
            continue;
        }
        break;
    }
    return link;
}

bool hasHostWithDot(const QUrl& url) {
    const QString host = url.host();
    return !host.isEmpty() && (host.contains(u'.') || host == QLatin1String("localhost")) &&
           !host.startsWith(u'.') && !host.endsWith(u'.');
}

bool validDayMonth(int day, int month) { return day >= 1 && day <= 31 && month >= 1 && month <= 12; }

bool plausibleNumericDate(const QString& s) {
    if (s.contains(u'-')) {
        const QStringList parts = s.split(u'-');
        return parts.size() == 3 && validDayMonth(parts[2].toInt(), parts[1].toInt());
    }
    if (s.contains(u'.')) {
        const QStringList parts = s.split(u'.');
        return parts.size() == 3 && validDayMonth(parts[0].toInt(), parts[1].toInt());
    }
    const QStringList parts = s.split(u'/');
    if (parts.size() != 3) return false;
    // 12/15/2026 in the United States, 15/12/2026 elsewhere.
    return validDayMonth(parts[1].toInt(), parts[0].toInt()) || validDayMonth(parts[0].toInt(), parts[1].toInt());
}

// A phone number in one of the forms people write them in (see the header).
bool plausiblePhoneNumber(const QString& s) {
    const int digits = digitCount(s);
    if (digits < 7 || digits > 15) return false;
    if (s.startsWith(u'+') || s.contains(u'(')) return true;
    static const QRegularExpression national(QStringLiteral(R"(^0\d{1,4}[ \-/]\d)"));
    static const QRegularExpression northAmerican(QStringLiteral(R"(^\d{3}([\-.])\d{3}\1\d{4}$)"));
    return national.match(s).hasMatch() || northAmerican.match(s).hasMatch();
}

QUrl telURL(const QString& number) {
    QString digits;
    for (QChar c : number)
        if (c.isDigit() || (c == u'+' && digits.isEmpty())) digits += c;
    return QUrl(QStringLiteral("tel:") + digits);
}

bool overlapsAny(int start, int length, const std::vector<DetectedData>& found) {
    return std::any_of(found.begin(), found.end(), [&](const DetectedData& d) {
        return start < d.start + d.length && d.start < start + length;
    });
}

}  // namespace

std::vector<DetectedData> detectData(const QString& line) {
    std::vector<DetectedData> found;
    if (line.isEmpty()) return found;
    const std::u16string_view text = view(line);
    auto add = [&](DataKind kind, int start, const QString& matched, const QUrl& url) {
        if (matched.isEmpty() || overlapsAny(start, static_cast<int>(matched.size()), found)) return;
        found.push_back({kind, start, static_cast<int>(matched.size()), matched, url});
    };

    for (const Utf16Range& r : linkPattern().findAll(text)) {
        const QString link = trimLinkEnd(line.mid(r.location, r.length));
        const bool www = link.startsWith(QLatin1String("www."), Qt::CaseInsensitive);
        const QUrl url(www ? QStringLiteral("https://") + link : link, QUrl::StrictMode);
        if (url.isValid() && hasHostWithDot(url)) add(DataKind::link, r.location, link, url);
    }
    for (const Utf16Range& r : emailPattern().findAll(text)) {
        const QString matched = line.mid(r.location, r.length);
        QString address = matched;
        if (address.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive)) address = address.mid(7);
        if (address.startsWith(u'.') || address.contains(QLatin1String(".."))) continue;
        add(DataKind::email, r.location, matched, QUrl(QStringLiteral("mailto:") + address));
    }
    for (const Regex* pattern : {&isoDatePattern(), &numericDatePattern()}) {
        for (const Utf16Range& r : pattern->findAll(text)) {
            const QString matched = line.mid(r.location, r.length);
            if (plausibleNumericDate(matched)) add(DataKind::date, r.location, matched, QUrl());
        }
    }
    for (const Utf16Range& r : namedDatePattern().findAll(text)) {
        const QString matched = line.mid(r.location, r.length).trimmed();
        // A month's name alone is a word ("for March", "may be").
        if (digitCount(matched) == 0) continue;
        add(DataKind::date, r.location, matched, QUrl());
    }
    for (const Utf16Range& r : phonePattern().findAll(text)) {
        const QString matched = line.mid(r.location, r.length);
        if (plausiblePhoneNumber(matched)) add(DataKind::phoneNumber, r.location, matched, telURL(matched));
    }

    std::sort(found.begin(), found.end(), [](const DetectedData& a, const DetectedData& b) { return a.start < b.start; });
    return found;
}

bool isSafeToOpen(const QUrl& url) {
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return hasHostWithDot(url);
    if (scheme == QLatin1String("mailto")) {
        // Headers (?attach=, ?body=) are how a mail link asks a mail program for more than a new message.
        static const QRegularExpression address(QStringLiteral(R"(^[A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,}$)"));
        return !url.hasQuery() && !url.hasFragment() && address.match(url.path()).hasMatch();
    }
    if (scheme == QLatin1String("tel")) {
        static const QRegularExpression number(QStringLiteral(R"(^\+?\d{3,15}$)"));
        return !url.hasQuery() && !url.hasFragment() && number.match(url.path()).hasMatch();
    }
    return false;
}

std::vector<DataActionEntry> actionsFor(DataKind kind) {
    auto tr = [](const char* text) { return QCoreApplication::translate("DataDetectors", text); };
    switch (kind) {
        case DataKind::link:
            return {{DataAction::open, tr("Open Link")}, {DataAction::copy, tr("Copy Link")}};
        case DataKind::email:
            return {{DataAction::open, tr("Send Email")}, {DataAction::copy, tr("Copy Email Address")}};
        case DataKind::phoneNumber:
            return {{DataAction::open, tr("Call")}, {DataAction::copy, tr("Copy Phone Number")}};
        case DataKind::date:
            return {{DataAction::copy, tr("Copy Date")}};
    }
    return {};
}

}  // namespace tavorin::ui
