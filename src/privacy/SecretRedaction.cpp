#include <algorithm>
#include <exception>
#include <optional>

#include "privacy/CharacterPairs.h"
#include "privacy/LineSecrets.h"
#include "privacy/PrivacyFilter.h"
#include "privacy/TolerantSecrets.h"

namespace tavorin::privacy {

namespace {

// A token must not continue an ordinary word: a letter, mark or digit right before the prefix (a variable
// called "task_live_update", "mask-...", "ASIAPACIFIC...") keeps it from counting as a secret. An underscore
// or any punctuation before it does not: "NAME_ghp_..." is a glued token, not a word. (A token after an
// escape such as "%3D" is found in the text's decoded form, below.) The end keeps the word boundary. The
// private-key patterns have no boundaries: their markers are unambiguous on their own. Each pattern comes
// with literals one of which every match of it holds: a text that cannot hold any is not searched.
struct SecretPattern {
    std::string source;
    std::vector<std::string_view> literals;
};

const std::vector<SecretPattern>& secretPatterns() {
    static const std::vector<SecretPattern> patterns = {
        // PEM (RFC 7468) private-key block, any label before the words "PRIVATE KEY" ("RSA", "EC",
        // "OPENSSH", "ENCRYPTED", ...), lazily up to the first private-key end marker.
        {R"(-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----[\s\S]*?-----END [A-Z0-9 ]*PRIVATE KEY-----)",
         {"-----BEGIN "}},
        // The begin marker alone, for a block whose end lies outside the text.
        {R"(-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----)", {"-----BEGIN "}},
        // Stripe secret, restricted and publishable keys: sk_live_…, rk_test_…, pk_live_….
        {R"((?<![\p{L}\p{M}\p{N}])(?:sk|rk|pk)_(?:live|test)_[A-Za-z0-9]{10,}\b)", {"k_live_", "k_test_"}},
        // OpenAI-style secret keys (sk-…, sk-proj-…, and Anthropic's sk-ant-…).
        {R"((?<![\p{L}\p{M}\p{N}])sk-[A-Za-z0-9_\-]{12,}\b)", {"sk-"}},
        // GitHub tokens, six kinds: personal (ghp_), OAuth (gho_), user-to-server (ghu_), server-to-server
        // (ghs_), refresh (ghr_), and the gha_ tokens of GitHub Actions.
        {R"((?<![\p{L}\p{M}\p{N}])gh[pousra]_[A-Za-z0-9_]{12,}\b)",
         {"ghp_", "gho_", "ghu_", "ghs_", "ghr_", "gha_"}},
        // GitHub fine-grained personal access tokens.
        {R"((?<![\p{L}\p{M}\p{N}])github_pat_[A-Za-z0-9_]{12,}\b)", {"github_pat_"}},
        // AWS access key ids: long-term (AKIA) and temporary (ASIA).
        {R"((?<![\p{L}\p{M}\p{N}])A(?:KIA|SIA)[A-Z0-9]{12,}\b)", {"AKIA", "ASIA"}},
        // Slack tokens: bot, app-level, user, refresh and session (xoxb-, xoxa-, xoxp-, xoxr-, xoxs-).
        {R"((?<![\p{L}\p{M}\p{N}])xox[baprs]-[A-Za-z0-9\-]{10,}\b)",
         {"xoxb-", "xoxa-", "xoxp-", "xoxr-", "xoxs-"}},
        // Polar access tokens: personal (polar_pat_), organisation (polar_oat_) and OAuth (polar_at_).
        {R"((?<![\p{L}\p{M}\p{N}])polar_(?:pat|oat|at)_[A-Za-z0-9_]{10,}\b)",
         {"polar_pat_", "polar_oat_", "polar_at_"}},
        // Resend e-mail API keys (re_…).
        {R"((?<![\p{L}\p{M}\p{N}])re_[A-Za-z0-9_]{16,}\b)", {"re_"}},
        // Google (Maps and Cloud) API keys.
        {R"((?<![\p{L}\p{M}\p{N}])AIza[A-Za-z0-9_\-]{20,}\b)", {"AIza"}},
        // JSON Web Tokens: header and payload both start with the Base64url of `{"` ("eyJ"), then an
        // optional signature.
        {R"((?<![\p{L}\p{M}\p{N}])eyJ[A-Za-z0-9_\-]{10,}\.eyJ[A-Za-z0-9_\-]{10,}(?:\.[A-Za-z0-9_\-]{6,})?\b)",
         {"eyJ"}},
    };
    return patterns;
}

std::vector<std::string> makeSources() {
    std::vector<std::string> sources;
    for (const SecretPattern& p : secretPatterns()) sources.push_back(p.source);
    return sources;
}

// Whether pattern number `index` may match a text with these pairs.
bool mayMatch(std::size_t index, const CharacterPairs& pairs) {
    return pairs.mayHoldOneOf(secretPatterns()[index].literals);
}

std::vector<text::Regex> compileAll(const std::vector<std::string>& sources) {
    std::vector<text::Regex> out;
    out.reserve(sources.size());
    for (const std::string& source : sources) {
        try {
            out.emplace_back(std::string_view(source));
        } catch (const std::exception&) {
            // Left out silently: redaction must never fail because of one pattern.
        }
    }
    return out;
}

const std::u16string& placeholder16() {
    static const std::u16string value = text::toUTF16(PrivacyFilter::kRedactionPlaceholder);
    return value;
}

using text::Utf16Range;

// Overlapping or touching ranges become one; empty ones go; input in any order.
std::vector<Utf16Range> sortAndMerge(std::vector<Utf16Range> ranges) {
    std::erase_if(ranges, [](const Utf16Range& r) { return r.length <= 0; });
    std::sort(ranges.begin(), ranges.end(), [](const Utf16Range& a, const Utf16Range& b) {
        if (a.location != b.location) return a.location < b.location;
        return a.length > b.length;
    });
    std::vector<Utf16Range> merged;
    merged.reserve(ranges.size());
    for (const Utf16Range& r : ranges) {
        if (!merged.empty() && merged.back().end() >= r.location) {
            Utf16Range& last = merged.back();
            last.length = std::max(last.end(), r.end()) - last.location;
        } else {
            merged.push_back(r);
        }
    }
    return merged;
}

// The matches of one pattern, without the look-alikes that only resemble its vendor's shape (a
// snake_case "re_index_documents", a "--sk-learn-compat" flag, an "ASIAPACIFICSOUTHEAST" in capitals).
std::vector<Utf16Range> matchesOf(std::size_t index, std::u16string_view text) {
    std::vector<Utf16Range> found = PrivacyFilter::secretRedactionPatterns()[index].findAll(text);
    std::erase_if(found, [&](const Utf16Range& r) {
        return r.length <= 0 ||
               tolerant::isLookAlikeOfPattern(
                   index, text.substr(static_cast<std::size_t>(r.location), static_cast<std::size_t>(r.length)));
    });
    return found;
}

// Every match of every pattern over the unchanged text. The patterns after the two private-key ones
// match vendor tokens only.
std::vector<Utf16Range> patternMatches(std::u16string_view text, const CharacterPairs& pairs) {
    std::vector<Utf16Range> found;
    const std::size_t all = PrivacyFilter::secretRedactionPatterns().size();
    const std::size_t tried = tolerant::mayHoldVendorToken(text) ? all : std::min<std::size_t>(all, 2);
    for (std::size_t i = 0; i < tried; ++i) {
        if (!mayMatch(i, pairs)) continue;
        for (const Utf16Range& r : matchesOf(i, text)) found.push_back(r);
    }
    return found;
}

std::u16string replaceRanges(std::u16string_view text, const std::vector<Utf16Range>& mergedRanges) {
    std::u16string out;
    std::int32_t last = 0;
    for (const Utf16Range& r : mergedRanges) {
        out.append(text.substr(static_cast<std::size_t>(last), static_cast<std::size_t>(r.location - last)));
        out.append(placeholder16());
        last = r.end();
    }
    out.append(text.substr(static_cast<std::size_t>(last)));
    return out;
}

// The patterns one after another, each on the previous one's result.
std::u16string redactInTurn(std::u16string current) {
    const std::vector<text::Regex>& patterns = PrivacyFilter::secretRedactionPatterns();
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        if (!patterns[i].search(std::u16string_view(current))) continue;
        const std::vector<Utf16Range> found = matchesOf(i, current);
        if (!found.empty()) current = replaceRanges(current, found);
    }
    return current;
}

// ---- Private-key blocks whose other marker is not in the text ----
//
// A screen shows what fits: a key printed in a terminal scrolls its begin marker off the top, a window cut
// by the screen's edge hides the end marker, and recognition itself often drops a marker line. The body
// lines of such a block are the key all the same, so they are redacted with the marker that is visible:
// from a begin marker without an end to the end of the text, and from the start of the text (or the end
// of the block before) to an end marker without a begin. More than the key may go; none of it stays.

const text::Regex& beginMarker() {
    static const text::Regex r(std::string_view(R"(-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----)"));
    return r;
}
const text::Regex& endMarker() {
    static const text::Regex r(std::string_view(R"(-----END [A-Z0-9 ]*PRIVATE KEY-----)"));
    return r;
}

bool mayHoldKeyMarker(std::u16string_view text) {
    return text.find(u"-----") != std::u16string_view::npos;
}

struct MarkerScan {
    std::vector<Utf16Range> ranges;            // the parts of blocks whose other marker is missing
    std::optional<std::int32_t> openFrom;      // a begin marker still open at the end of the text
    std::optional<std::int32_t> firstOrphanEnd;  // the end of the first end marker without a begin
};

// Walks the markers from `from` on: a begin opens a block (another begin inside it changes nothing), an
// end closes the open block; an end with no open block ends a body that began before the text did.
MarkerScan scanKeyMarkers(std::u16string_view text, std::int32_t from) {
    MarkerScan scan;
    if (!mayHoldKeyMarker(text)) return scan;
    struct Marker {
        Utf16Range range;
        bool begin;
    };
    std::vector<Marker> markers;
    for (const Utf16Range& r : beginMarker().findAll(text))
        if (r.location >= from) markers.push_back({r, true});
    for (const Utf16Range& r : endMarker().findAll(text))
        if (r.location >= from) markers.push_back({r, false});
    std::sort(markers.begin(), markers.end(),
              [](const Marker& a, const Marker& b) { return a.range.location < b.range.location; });

    std::optional<std::int32_t> open;
    std::int32_t lastEnd = from;
    for (const Marker& m : markers) {
        if (m.begin) {
            if (!open) open = m.range.location;
        } else if (open) {
            open.reset();
            lastEnd = m.range.end();
        } else {
            scan.ranges.push_back({lastEnd, m.range.end() - lastEnd});
            if (!scan.firstOrphanEnd) scan.firstOrphanEnd = m.range.end();
            lastEnd = m.range.end();
        }
    }
    if (open) {
        scan.ranges.push_back({*open, static_cast<std::int32_t>(text.size()) - *open});
        scan.openFrom = open;
    }
    return scan;
}

// ---- Percent-encoded forms ----
//
// Addresses and query strings carry tokens percent-encoded ("%3Dghp_…", "sk%5Flive%5F…", a whole address
// encoded once more inside a redirect parameter). Secrets are looked for in the decoded form too, and each
// one found there is redacted over the characters that encode it in the stored form.

constexpr int kMaxDecodingLevels = 3;

int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

bool isEscapeAt(std::u16string_view text, std::size_t i) {
    return i + 2 < text.size() && text[i] == u'%' && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0;
}

bool hasPercentEscape(std::u16string_view text) {
    for (std::size_t i = text.find(u'%'); i != std::u16string_view::npos; i = text.find(u'%', i + 1)) {
        if (isEscapeAt(text, i)) return true;
    }
    return false;
}

struct Decoded {
    std::u16string text;
    std::vector<Utf16Range> source;  // for each unit of `text`, the units of the input it came from
};

// Appends the UTF-8 bytes of a run of escapes, decoded; each character maps to the escapes of its bytes,
// a byte that starts no valid sequence to U+FFFD over its own escape.
void appendDecodedRun(const std::vector<std::uint8_t>& bytes, const std::vector<std::int32_t>& at,
                      Decoded& out) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t b = bytes[i];
        std::size_t length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        char32_t scalar = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
        bool valid = length > 0 && i + length <= bytes.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) valid = false;
            scalar = (scalar << 6) | (bytes[i + k] & 0x3F);
        }
        if (valid && ((length == 2 && scalar < 0x80) || (length == 3 && scalar < 0x800) ||
                      (length == 4 && (scalar < 0x10000 || scalar > 0x10FFFF)) ||
                      (scalar >= 0xD800 && scalar <= 0xDFFF)))
            valid = false;
        if (!valid) {
            scalar = 0xFFFD;
            length = 1;
        }
        const Utf16Range span{at[i], at[i + length - 1] + 3 - at[i]};
        if (scalar >= 0x10000) {
            const char32_t v = scalar - 0x10000;
            out.text.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.text.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
            out.source.push_back(span);
            out.source.push_back(span);
        } else {
            out.text.push_back(static_cast<char16_t>(scalar));
            out.source.push_back(span);
        }
        i += length;
    }
}

Decoded percentDecode(std::u16string_view text) {
    Decoded out;
    out.text.reserve(text.size());
    out.source.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (!isEscapeAt(text, i)) {
            out.text.push_back(text[i]);
            out.source.push_back({static_cast<std::int32_t>(i), 1});
            ++i;
            continue;
        }
        std::vector<std::uint8_t> bytes;
        std::vector<std::int32_t> at;
        while (isEscapeAt(text, i)) {
            bytes.push_back(static_cast<std::uint8_t>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            at.push_back(static_cast<std::int32_t>(i));
            i += 3;
        }
        appendDecodedRun(bytes, at, out);
    }
    return out;
}

std::vector<Utf16Range> secretRangesAt(std::u16string_view text, int level);

// The secrets of the decoded form, as ranges of `text`.
std::vector<Utf16Range> decodedFormRanges(std::u16string_view text, int level) {
    if (level >= kMaxDecodingLevels || !hasPercentEscape(text)) return {};
    const Decoded decoded = percentDecode(text);
    std::vector<Utf16Range> mapped;
    for (const Utf16Range& r : secretRangesAt(decoded.text, level + 1)) {
        const Utf16Range& first = decoded.source[static_cast<std::size_t>(r.location)];
        const Utf16Range& last = decoded.source[static_cast<std::size_t>(r.end() - 1)];
        mapped.push_back({first.location, last.end() - first.location});
    }
    return mapped;
}

// Ranges the patterns alone, applied to the text as it stands, do not give: key blocks cut by the text's
// ends, secrets in the decoded form, and what the recognition-tolerant rules find.
std::vector<Utf16Range> rangesBeyondThePatterns(std::u16string_view text, int level,
                                                const CharacterPairs& pairs) {
    std::vector<Utf16Range> extra = scanKeyMarkers(text, 0).ranges;
    for (const Utf16Range& r : decodedFormRanges(text, level)) extra.push_back(r);
    for (const Utf16Range& r : tolerant::secretRanges(text, pairs)) extra.push_back(r);
    return extra;
}

struct FoundSecrets {
    std::vector<Utf16Range> patterns;  // what the patterns alone give, merged
    std::vector<Utf16Range> all;       // everything, merged, grown over wrapped lines
};

FoundSecrets findAllAt(std::u16string_view text, int level) {
    FoundSecrets found;
    const CharacterPairs pairs(text);
    std::vector<Utf16Range> matches = patternMatches(text, pairs);
    std::vector<Utf16Range> ranges = matches;
    for (const Utf16Range& r : rangesBeyondThePatterns(text, level, pairs)) ranges.push_back(r);
    found.patterns = sortAndMerge(std::move(matches));
    found.all = sortAndMerge(tolerant::extendOverWrappedLines(text, sortAndMerge(std::move(ranges))));
    return found;
}

std::vector<Utf16Range> secretRangesAt(std::u16string_view text, int level) {
    return findAllAt(text, level).all;
}

}  // namespace

const std::vector<std::string>& PrivacyFilter::secretPatternSources() {
    static const std::vector<std::string> sources = makeSources();
    return sources;
}

const std::vector<text::Regex>& PrivacyFilter::secretRedactionPatterns() {
    // Function-local statics are initialised exactly once, even when several threads arrive together.
    static const std::vector<text::Regex> patterns = compileAll(secretPatternSources());
    return patterns;
}

std::vector<text::Utf16Range> PrivacyFilter::findSecretNSRanges(std::u16string_view text) {
    if (text.empty()) return {};
    return secretRangesAt(text, 0);
}

std::vector<text::Utf16Range> PrivacyFilter::findSecretNSRanges(std::string_view utf8) {
    if (utf8.empty()) return {};
    return findSecretNSRanges(std::u16string_view(text::toUTF16(utf8)));
}

std::u16string PrivacyFilter::redactSecrets(std::u16string_view text) {
    if (text.empty()) return std::u16string(text);
    const FoundSecrets found = findAllAt(text, 0);
    // No pattern matched this text, so running them in turn over it would change nothing (most texts).
    if (found.all.empty()) return std::u16string(text);
    if (found.all == found.patterns) return redactInTurn(std::u16string(text));
    // What only the whole picture shows (a key block's body, a token in its decoded form, a value after
    // its name) goes first, together with everything the patterns match in the same text; the patterns
    // then run in turn as always, over what is left.
    return redactInTurn(replaceRanges(text, found.all));
}

std::u16string PrivacyFilter::redactSecrets(std::u16string_view text,
                                            const std::vector<text::Utf16Range>& alsoRedact) {
    std::vector<Utf16Range> extra;
    for (const Utf16Range& r : alsoRedact) {
        // Clamped to the text: a caller's range never reaches outside it.
        const std::int32_t size = static_cast<std::int32_t>(text.size());
        const std::int32_t start = std::clamp(r.location, 0, size);
        const std::int32_t end = std::clamp(r.end(), start, size);
        if (end > start) extra.push_back({start, end - start});
    }
    if (extra.empty()) return redactSecrets(text);
    const std::vector<Utf16Range> found = findSecretNSRanges(text);
    for (const Utf16Range& r : found) extra.push_back(r);
    extra = sortAndMerge(std::move(extra));
    if (extra == found) return redactSecrets(text);
    return redactInTurn(replaceRanges(text, extra));
}

std::string PrivacyFilter::redactSecrets(std::string_view utf8) {
    if (utf8.empty()) return std::string(utf8);
    const std::u16string original = text::toUTF16(utf8);
    const std::u16string redacted = redactSecrets(std::u16string_view(original));
    // Untouched texts keep their exact bytes (including any the UTF-16 round trip would repair).
    if (redacted == original) return std::string(utf8);
    return text::toUTF8(redacted);
}

// ---- Lines of a frame ----

namespace {

bool hasSize(const PrivacyFilter::PlacedLine& line) {
    return line.width > 0 && line.height > 0;
}

// Below the line that opened a block, in its column. Lines without a size are placed by their order.
bool continuesBelow(const PrivacyFilter::PlacedLine& line, const PrivacyFilter::PlacedLine& opener) {
    if (!hasSize(line) || !hasSize(opener)) return true;
    return line.x < opener.x + opener.width && line.x + line.width > opener.x &&
           line.y + line.height / 2 > opener.y + opener.height;
}

// Above an end marker's line, in its column.
bool liesAbove(const PrivacyFilter::PlacedLine& line, const PrivacyFilter::PlacedLine& closer) {
    if (!hasSize(line) || !hasSize(closer)) return true;
    return line.x < closer.x + closer.width && line.x + line.width > closer.x &&
           line.y + line.height / 2 < closer.y;
}

bool holdsAnyKeyMarker(std::u16string_view text) {
    return mayHoldKeyMarker(text) && (beginMarker().search(text) || endMarker().search(text));
}

}  // namespace

std::vector<std::vector<text::Utf16Range>> PrivacyFilter::privateKeyBlockRangesInLines(
    const std::vector<PlacedLine>& lines) {
    std::vector<std::vector<Utf16Range>> out(lines.size());
    if (std::none_of(lines.begin(), lines.end(),
                     [](const PlacedLine& l) { return mayHoldKeyMarker(l.text); }))
        return out;

    std::optional<std::size_t> opener;  // the line whose begin marker is still open
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const PlacedLine& line = lines[i];
        const auto n = static_cast<std::int32_t>(line.text.size());
        const bool continues = opener && continuesBelow(line, lines[*opener]);
        std::int32_t scanFrom = 0;
        if (continues) {
            const std::vector<Utf16Range> ends = endMarker().findAll(line.text);
            if (ends.empty()) {
                out[i].push_back({0, n});  // a body line
                continue;
            }
            out[i].push_back({0, ends.front().end()});
            opener.reset();
            scanFrom = ends.front().end();
        }

        const MarkerScan scan = scanKeyMarkers(line.text, scanFrom);
        for (const Utf16Range& r : scan.ranges) out[i].push_back(r);
        if (scan.openFrom) opener = i;
        if (continues || !scan.firstOrphanEnd) continue;
        // An end marker whose block began above the text: the lines above it in its column are the body,
        // up to the boundary of an earlier block.
        for (std::size_t j = i; j-- > 0;) {
            if (!liesAbove(lines[j], line)) continue;
            if (holdsAnyKeyMarker(lines[j].text)) break;
            out[j].push_back({0, static_cast<std::int32_t>(lines[j].text.size())});
        }
    }
    return out;
}

namespace {

// What the lines show only when read together. Key blocks with exact markers are left to the walk above,
// which knows their columns (a window beside a key must not lose its text), and each line's own secrets
// (also in its decoded form) are found line by line by the callers.
std::vector<Utf16Range> acrossLines(std::u16string_view joined) {
    std::vector<Utf16Range> ranges;
    const CharacterPairs pairs(joined);
    for (std::size_t i = 2; i < PrivacyFilter::secretRedactionPatterns().size(); ++i) {
        if (!mayMatch(i, pairs)) continue;
        for (const Utf16Range& r : matchesOf(i, joined)) ranges.push_back(r);
    }
    for (const Utf16Range& r : tolerant::secretRanges(joined, pairs)) {
        // A block that opens with an exact begin marker is the column-aware walk's.
        const std::u16string_view from = joined.substr(static_cast<std::size_t>(r.location));
        const std::vector<Utf16Range> marker = beginMarker().findAll(from.substr(0, std::min<std::size_t>(from.size(), 80)));
        if (!marker.empty() && marker.front().location == 0) continue;
        ranges.push_back(r);
    }
    return sortAndMerge(tolerant::extendOverWrappedLines(joined, sortAndMerge(std::move(ranges))));
}

}  // namespace

std::vector<std::vector<text::Utf16Range>> secretRangesInLines(const std::vector<PrivacyFilter::PlacedLine>& lines) {
    std::vector<std::vector<Utf16Range>> out = PrivacyFilter::privateKeyBlockRangesInLines(lines);
    std::u16string joined;
    std::vector<std::int32_t> starts;
    starts.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) joined.push_back(u'\n');
        starts.push_back(static_cast<std::int32_t>(joined.size()));
        joined += lines[i].text;
    }
    const std::vector<Utf16Range> found = acrossLines(joined);
    std::size_t line = 0;
    for (const Utf16Range& r : found) {
        while (line < lines.size() && starts[line] + static_cast<std::int32_t>(lines[line].text.size()) <= r.location)
            ++line;
        for (std::size_t k = line; k < lines.size() && starts[k] < r.end(); ++k) {
            const std::int32_t from = std::max(r.location, starts[k]) - starts[k];
            const std::int32_t to =
                std::min(r.end(), starts[k] + static_cast<std::int32_t>(lines[k].text.size())) - starts[k];
            if (to > from) out[k].push_back({from, to - from});
        }
    }
    for (std::vector<Utf16Range>& ranges : out) ranges = sortAndMerge(std::move(ranges));
    return out;
}

}  // namespace tavorin::privacy
