#pragma once

// Data a person can act on in a frame's recognised text: links, e-mail addresses, phone numbers and
// dates, found in one line at a time (recognition gives lines; an item never spans two).
//
// What is found is conservative, because a false find puts an action on ordinary text:
//  - links: addresses with "http://" or "https://", and ones starting with "www."; nothing else is a
//    link (a path, "file:", "javascript:", "ftp:" … are text);
//  - e-mail addresses (also after "mailto:");
//  - phone numbers written as phone numbers: with a country code ("+49 30 1234567"), an area code in
//    brackets ("(555) 123-4567"), a national number starting with 0 ("030 1234567") or the North
//    American 3-3-4 form ("555-123-4567"); 7 to 15 digits. A plain run of digits (an amount, a size, a
//    version or an address of a machine) is not one;
//  - dates: "2026-12-15", "15.12.2026", "12/15/2026", and a month's name with a day or a year ("Dec 15",
//    "15 December 2026", "March 2026"); a month's name alone ("for March") is a word.
//
// Pure and thread-safe.

#include <QString>
#include <QUrl>

#include <vector>

namespace tavorin::ui {

enum class DataKind { link, email, phoneNumber, date };

struct DetectedData {
    DataKind kind = DataKind::link;
    int start = 0;   // UTF-16 offset into the line
    int length = 0;  // UTF-16 code units
    QString text;    // as it reads on the frame
    // What the desktop would be handed: an http(s) address, a mailto: or a tel: address; empty for a date.
    QUrl url;
    bool operator==(const DetectedData&) const = default;
};

// The items of one line, left to right, never overlapping (where two kinds claim the same characters,
// a link comes before an address, an address before a date, a date before a phone number).
std::vector<DetectedData> detectData(const QString& line);

// Whether `url` may be handed to the desktop's handlers: http or https with a host, mailto: with an
// address and nothing else, tel: with a number. Everything else (file:, javascript:, data:, smb:, a
// mailto: with headers that could attach files …) never leaves the application, whatever found it.
bool isSafeToOpen(const QUrl& url);

// What a person can do with an item, in menu order: the first is its main action.
enum class DataAction { open, copy };
struct DataActionEntry {
    DataAction action;
    QString title;
};
std::vector<DataActionEntry> actionsFor(DataKind kind);

}  // namespace tavorin::ui
