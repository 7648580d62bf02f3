// Data on a frame's text: what is found as a link, an e-mail address, a phone number or a date (and what
// is left as text), and which addresses may ever be handed to the desktop.

#include <gtest/gtest.h>

#include <QUrl>

#include "ui/DataDetectors.h"

namespace tavorin::ui {
namespace {

struct Found {
    DataKind kind;
    QString text;
    QString url;
    bool operator==(const Found&) const = default;
};

void PrintTo(const Found& f, std::ostream* os) {
    *os << static_cast<int>(f.kind) << " \"" << f.text.toStdString() << "\" " << f.url.toStdString();
}

std::vector<Found> found(const QString& line) {
    std::vector<Found> out;
    for (const DetectedData& d : detectData(line)) {
        EXPECT_EQ(line.mid(d.start, d.length), d.text) << line.toStdString();
        out.push_back({d.kind, d.text, d.url.toString()});
    }
    return out;
}

TEST(DataDetectors, FindLinksAddressesNumbersAndDatesAndLeaveOtherTextAlone) {
    using K = DataKind;
    struct Case {
        QString line;
        std::vector<Found> items;
    };
    const Case cases[] = {
        // Links: with their scheme or "www.", without the punctuation that follows them in a sentence.
        {"Open https://example.org/report.", {{K::link, "https://example.org/report", "https://example.org/report"}}},
        {"see www.example.com/path, then", {{K::link, "www.example.com/path", "https://www.example.com/path"}}},
        {"(https://en.wikipedia.org/wiki/Foo_(bar))",
         {{K::link, "https://en.wikipedia.org/wiki/Foo_(bar)", "https://en.wikipedia.org/wiki/Foo_(bar)"}}},
        {"api at http://localhost:8080/v1", {{K::link, "http://localhost:8080/v1", "http://localhost:8080/v1"}}},
        {"https://user@example.com/x", {{K::link, "https://user@example.com/x", "https://user@example.com/x"}}},
        // Other schemes are text, and so is what is inside them.
        {"file:///etc/passwd", {}},
        {"javascript:alert(1)", {}},
        {"ftp://files.example.com/a smb://server/share", {}},
        {"file:///tmp/a?u=https://example.com", {}},
        {"https://", {}},
        {"https://nohost", {}},
        // E-mail addresses.
        {"Write to anna.berg@example.co.uk today", {{K::email, "anna.berg@example.co.uk", "mailto:anna.berg@example.co.uk"}}},
        {"mailto:ben@example.org", {{K::email, "mailto:ben@example.org", "mailto:ben@example.org"}}},
        {"user@localhost and @handle", {}},
        // Phone numbers written as phone numbers.
        {"Call +49 30 1234567 now", {{K::phoneNumber, "+49 30 1234567", "tel:+49301234567"}}},
        {"(555) 123-4567", {{K::phoneNumber, "(555) 123-4567", "tel:5551234567"}}},
        {"Tel. 030 1234567", {{K::phoneNumber, "030 1234567", "tel:0301234567"}}},
        {"555-123-4567", {{K::phoneNumber, "555-123-4567", "tel:5551234567"}}},
        {"Total due: 1250 EUR", {}},
        {"ping 192.168.10.254", {}},
        {"version 1.2.3 size 1 250 980", {}},
        {"4111 1111 1111 1111", {}},
        // Dates, and month names that are words.
        {"Due 2026-12-15.", {{K::date, "2026-12-15", ""}}},
        {"15.12.2026 or 12/15/2026", {{K::date, "15.12.2026", ""}, {K::date, "12/15/2026", ""}}},
        {"2026-13-45", {}},
        {"-rw-r--r-- 1 anna anna 1873 Dec 15 11:40 CMakeLists.txt", {{K::date, "Dec 15", ""}}},
        {"on 15 December 2026 at noon", {{K::date, "15 December 2026", ""}}},
        {"March 2026", {{K::date, "March 2026", ""}}},
        {"Invoice 42 for March", {}},
        {"You may go", {}},
        // Several kinds on one line, left to right.
        {"anna@example.com, +49 30 1234567, https://example.org",
         {{K::email, "anna@example.com", "mailto:anna@example.com"},
          {K::phoneNumber, "+49 30 1234567", "tel:+49301234567"},
          {K::link, "https://example.org", "https://example.org"}}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(found(c.line), c.items) << c.line.toStdString();
}

TEST(DataDetectors, OnlyWebMailAndPhoneAddressesMayLeaveTheApplication) {
    const struct {
        const char* url;
        bool safe;
    } cases[] = {
        {"https://example.org", true},
        {"http://example.org/x?y=1#top", true},
        {"HTTPS://EXAMPLE.ORG", true},
        {"https://localhost:8080", true},
        {"mailto:anna@example.com", true},
        {"tel:+49301234567", true},
        {"https://", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"data:text/html,<b>hi</b>", false},
        {"smb://server/share", false},
        {"ftp://files.example.com/a", false},
        {"tavorin://frame/1", false},
        {"mailto:anna@example.com?attach=/home/anna/.ssh/id_rsa", false},
        {"mailto:", false},
        {"tel:;phone-context=example.com", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isSafeToOpen(QUrl(QString::fromLatin1(c.url))), c.safe) << c.url;
}

TEST(DataDetectors, EveryKindOffersCopyAndAllButDatesOpen) {
    for (DataKind kind : {DataKind::link, DataKind::email, DataKind::phoneNumber, DataKind::date}) {
        const std::vector<DataActionEntry> actions = actionsFor(kind);
        ASSERT_FALSE(actions.empty());
        EXPECT_EQ(actions.back().action, DataAction::copy);
        EXPECT_EQ(actions.front().action == DataAction::open, kind != DataKind::date);
    }
    EXPECT_EQ(actionsFor(DataKind::link).front().title, "Open Link");
    EXPECT_EQ(actionsFor(DataKind::email).front().title, "Send Email");
}

}  // namespace
}  // namespace tavorin::ui
