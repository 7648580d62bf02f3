#include "recall/DesktopSearchIndexer.h"

#include <charconv>
#include <exception>
#include <limits>
#include <utility>

#include "privacy/PrivacyFilter.h"
#include "util/Text.h"

namespace tavorin::recall {

using privacy::PrivacyFilter;

namespace {

bool isASCIIAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isASCIIDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A decimal 64-bit integer above 0: an optional "+" or "-", then ASCII digits only, without overflow.
std::optional<std::int64_t> parsePositiveID(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (!isASCIIDigit(c)) return std::nullopt;
    // The magnitude is read unsigned so that the one negative value without a positive twin still parses
    // (and is then refused for being below 1, not for overflowing).
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (negative || magnitude == 0 || magnitude > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Characters an address may hold as it stands (RFC 3986: unreserved, reserved and "%"). Anything else (a
// space, a control character, a letter beyond ASCII) makes the text no address at all.
bool isURLCharacter(char c) {
    if (isASCIIAlpha(c) || isASCIIDigit(c)) return true;
    static constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=%";
    return allowed.find(c) != std::string_view::npos;
}

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

struct ParsedURL {
    std::string scheme;
    std::string host;  // without user information and port; empty when the address has no authority
    std::string_view path;
};

std::optional<ParsedURL> parseURL(std::string_view text) {
    for (char c : text)
        if (!isURLCharacter(c)) return std::nullopt;
    // Scheme: a letter, then letters, digits, "+", "-" or ".", up to the first ":".
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isASCIIAlpha(text[0])) return std::nullopt;
    for (char c : text.substr(0, colon))
        if (!isASCIIAlpha(c) && !isASCIIDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    ParsedURL url;
    url.scheme = std::string(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);
    // The query and the fragment play no part.
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        url.path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
            authority.remove_prefix(at + 1);
        if (authority.empty() || authority.front() != '[') {
            if (const std::size_t portColon = authority.rfind(':'); portColon != std::string_view::npos) {
                for (char c : authority.substr(portColon + 1))
                    if (!isASCIIDigit(c)) return std::nullopt;
                authority = authority.substr(0, portColon);
            }
        }
        const auto host = percentDecoded(authority);
        if (!host) return std::nullopt;
        url.host = *host;
    } else {
        url.path = rest;
    }
    return url;
}

}  // namespace

std::string_view toString(DesktopSearchIndexer::DeepLinkAction action) {
    switch (action) {
        case DesktopSearchIndexer::DeepLinkAction::openInTimeline:
            return "openInTimeline";
        case DesktopSearchIndexer::DeepLinkAction::pinToDesktop:
            return "pinToDesktop";
    }
    return "openInTimeline";
}

// ---- The actor ----

DesktopSearchIndexer::DesktopSearchIndexer(std::shared_ptr<SearchableIndex> index) : index_(std::move(index)) {}

DesktopSearchIndexer::~DesktopSearchIndexer() {
    executor_.drain();
}

std::future<void> DesktopSearchIndexer::indexFrame(vault::FrameRecord frame, bool enabled, bool includeFullText) {
    return executor_.submit([this, frame = std::move(frame), enabled, includeFullText] {
        if (!enabled || !index_) return;
        try {
            index_->indexItem(makeSearchableItem(frame, includeFullText));
        } catch (const std::exception&) {
            // Nobody is told: the desktop's search simply does not find this frame.
        }
    });
}

std::future<void> DesktopSearchIndexer::removeFrame(std::int64_t id) {
    return executor_.submit([this, id] {
        if (!index_) return;
        try {
            index_->deleteItem(std::string(identifierPrefix) + std::to_string(id));
        } catch (const std::exception&) {
        }
    });
}

std::future<void> DesktopSearchIndexer::removeAll() {
    return executor_.submit([this] {
        if (!index_) return;
        try {
            index_->deleteAll();
        } catch (const std::exception&) {
        }
    });
}

std::future<void> DesktopSearchIndexer::removeFullText() {
    return executor_.submit([this] {
        if (!index_) return;
        try {
            index_->rewriteItems([](const SearchableItem& item) { return withoutFullText(item); });
        } catch (const std::exception&) {
            // The file could not take it (a full disk): the answers follow the switch already, and the
            // index rewrites the file at its next change.
        }
    });
}

// ---- Payloads ----

DesktopSearchIndexer::SearchablePayload DesktopSearchIndexer::makeSearchablePayload(const vault::FrameRecord& frame,
                                                                            bool includeFullText) {
    std::string appName = text::trimWhitespace(PrivacyFilter::redactSecrets(std::string_view(frame.appName)));
    if (appName.empty()) appName = std::string(fallbackAppName);
    const std::string windowTitle =
        text::trimWhitespace(PrivacyFilter::redactSecrets(std::string_view(frame.windowTitle)));
    std::optional<std::string> host;
    if (frame.browserURL) {
        host = PrivacyFilter::extractHost(*frame.browserURL);
        if (host && host->empty()) host.reset();
    }

    SearchablePayload payload;
    payload.uniqueIdentifier = std::string(identifierPrefix) + std::to_string(frame.id);
    payload.domainIdentifier = text::trimWhitespace(frame.appID);
    if (payload.domainIdentifier.empty()) payload.domainIdentifier = std::string(fallbackDomainIdentifier);
    payload.title = windowTitle.empty() ? appName : appName + " - " + windowTitle;
    if (includeFullText) {
        std::string fullText = PrivacyFilter::redactSecrets(std::string_view(frame.ocrText));
        fullText.resize(text::graphemePrefixLength(fullText, fullTextLimit));
        payload.textContent = std::move(fullText);
    } else {
        std::string joined;
        const std::string noHost;
        for (const std::string* part : {&std::as_const(appName), &windowTitle, host ? &*host : &noHost}) {
            if (part->empty()) continue;
            if (!joined.empty()) joined += ' ';
            joined += *part;
        }
        payload.textContent = std::move(joined);
    }
    payload.keywords = {appName, std::string(productKeyword), std::string(taglineKeyword)};
    if (host) payload.keywords.push_back(*host);
    return payload;
}

SearchableItem DesktopSearchIndexer::makeSearchableItem(const vault::FrameRecord& frame, bool includeFullText) {
    SearchablePayload payload = makeSearchablePayload(frame, includeFullText);
    return SearchableItem{
        .uniqueIdentifier = std::move(payload.uniqueIdentifier),
        .domainIdentifier = std::move(payload.domainIdentifier),
        .title = std::move(payload.title),
        .textContent = std::move(payload.textContent),
        .contentDescription = frame.appName,
        .keywords = std::move(payload.keywords),
    };
}

SearchableItem DesktopSearchIndexer::withoutFullText(const SearchableItem& item) {
    // The keywords are the application's name, the two product words and the host when there is one; the
    // title is the name, or the name, " - " and the window title.
    SearchableItem out = item;
    if (item.keywords.empty()) return out;
    const std::string& appName = item.keywords.front();
    std::string windowTitle;
    const std::string titlePrefix = appName + " - ";
    if (item.title.starts_with(titlePrefix)) windowTitle = item.title.substr(titlePrefix.size());
    const std::string host = item.keywords.size() > 3 ? item.keywords[3] : std::string();
    std::string joined;
    for (const std::string* part : std::initializer_list<const std::string*>{&appName, &windowTitle, &host}) {
        if (part->empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += *part;
    }
    out.textContent = std::move(joined);
    return out;
}

// ---- Deep links ----

std::optional<std::pair<std::int64_t, DesktopSearchIndexer::DeepLinkAction>> DesktopSearchIndexer::parseDeepLink(
    std::string_view text) {
    const std::string trimmed = text::trimWhitespace(text);
    if (trimmed.empty()) return std::nullopt;
    const std::string_view link(trimmed);

    // The item identifier is never read as an address, whatever follows the prefix.
    if (link.substr(0, identifierPrefix.size()) == identifierPrefix) {
        const auto id = parsePositiveID(link.substr(identifierPrefix.size()));
        if (!id) return std::nullopt;
        return std::pair{*id, DeepLinkAction::openInTimeline};
    }

    const auto url = parseURL(link);
    if (!url || asciiLower(url->scheme) != urlScheme) return std::nullopt;
    const std::string host = asciiLower(url->host);
    DeepLinkAction action;
    if (host == frameHost) {
        action = DeepLinkAction::openInTimeline;
    } else if (host == pinHost) {
        action = DeepLinkAction::pinToDesktop;
    } else {
        return std::nullopt;
    }
    // The first path component that is more than a separator holds the id; later ones are ignored.
    std::string_view path = url->path;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view raw = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        const auto component = percentDecoded(raw);
        if (!component) return std::nullopt;
        if (component->empty() || *component == "/") continue;
        const auto id = parsePositiveID(*component);
        if (!id) return std::nullopt;
        return std::pair{*id, action};
    }
    return std::nullopt;
}

std::optional<std::int64_t> DesktopSearchIndexer::parseFrameID(std::string_view text) {
    if (auto parsed = parseDeepLink(text)) return parsed->first;
    return std::nullopt;
}

}  // namespace tavorin::recall
