#include "privacy/TolerantSecrets.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

namespace tavorin::privacy::tolerant {

namespace {

using text::Regex;
using text::Utf16Range;

// ---- Character classes ----

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isUpper(char16_t c) { return c >= u'A' && c <= u'Z'; }
bool isLower(char16_t c) { return c >= u'a' && c <= u'z'; }
bool isAlnum(char16_t c) { return isDigit(c) || isUpper(c) || isLower(c); }
bool isSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r'; }
bool isBreak(char16_t c) { return c == u'\n'; }
bool isBlank(char16_t c) { return isSpace(c) || isBreak(c); }

struct Shape {
    int digits = 0, upper = 0, lower = 0, other = 0, length = 0;
};
Shape shapeOf(std::u16string_view s) {
    Shape shape;
    for (char16_t c : s) {
        ++shape.length;
        if (isDigit(c)) ++shape.digits;
        else if (isUpper(c)) ++shape.upper;
        else if (isLower(c)) ++shape.lower;
        else ++shape.other;
    }
    return shape;
}

std::u16string lowered(std::u16string_view s) {
    std::u16string out(s);
    for (char16_t& c : out)
        if (isUpper(c)) c = static_cast<char16_t>(c - u'A' + u'a');
    return out;
}

bool startsWith(std::u16string_view s, std::u16string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::u16string_view s, std::u16string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

std::size_t lineEndFrom(std::u16string_view text, std::size_t at) {
    const std::size_t end = text.find(u'\n', at);
    return end == std::u16string_view::npos ? text.size() : end;
}

Regex compile(const std::string& source, std::uint32_t flags = Regex::none) {
    return Regex(std::string_view(source), flags);
}

// ---- What a credential looks like ----

// A value that stands for a secret rather than being one: nothing, a mask of stars or dots, a variable
// or template reference, a type name, a keyword.
bool isPlaceholder(std::u16string_view v) {
    if (v.empty()) return true;
    if (std::none_of(v.begin(), v.end(), isAlnum)) return true;
    if (std::all_of(v.begin(), v.end(), [](char16_t c) {
            return c == u'*' || c == u'x' || c == u'X' || c == u'.' || c == u'\u2022' || c == u'\u25CF' ||
                   c == u'\u00B7' || c == u'-' || c == u'_';
        }))
        return true;
    const char16_t first = v.front();
    if (first == u'$' || first == u'<' || first == u'{' || first == u'[' || first == u'%' || first == u'@')
        return true;
    static const std::array<std::u16string_view, 22> words = {
        u"none", u"null", u"nil", u"true", u"false", u"undefined", u"required", u"optional", u"string",
        u"str", u"int", u"bool", u"boolean", u"empty", u"redacted", u"hidden", u"unset", u"prompt",
        u"yes", u"no", u"env", u"default"};
    const std::u16string low = lowered(v);
    return std::find(words.begin(), words.end(), std::u16string_view(low)) != words.end();
}

// Code rather than a value: a call, an index, a dotted name ("os.environ", "self.password").
bool looksLikeCode(std::u16string_view v) {
    if (v.find(u'(') != std::u16string_view::npos || v.find(u'[') != std::u16string_view::npos) return true;
    static const Regex dotted = compile(R"([a-z_][a-z0-9_]*(?:\.[a-z_][a-z0-9_]*)+)");
    return dotted.matchesEntirely(v);
}

bool looksLikePathOrAddress(std::u16string_view v) {
    return startsWith(v, u"/") || startsWith(v, u"~/") || startsWith(v, u"./") || startsWith(v, u"../") ||
           v == u"~" || v.find(u"://") != std::u16string_view::npos;
}

// Words written together in CamelCase ("ArrowDown", "ControlLeft") are names, not keys.
bool isCamelCaseWords(std::u16string_view v) {
    static const Regex camel = compile(R"((?:[A-Z][a-z]+)+)");
    return camel.matchesEntirely(v);
}

}  // namespace

double shannonEntropy(std::u16string_view s) {
    if (s.empty()) return 0;
    std::u16string sorted(s);
    std::sort(sorted.begin(), sorted.end());
    double entropy = 0;
    const double n = static_cast<double>(s.size());
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i;
        while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
        const double p = static_cast<double>(j - i) / n;
        entropy -= p * std::log2(p);
        i = j;
    }
    return entropy;
}

namespace {

// A token that reads as generated key material: long enough, letters with digits or both cases, and not
// a plain word, number or CamelCase name.
bool looksLikeCredential(std::u16string_view v, int minimumLength = 8) {
    const Shape s = shapeOf(v);
    if (s.length < minimumLength) return false;
    if (s.digits == s.length) return false;
    if (isCamelCaseWords(v)) return false;
    const bool letters = s.upper + s.lower > 0;
    if (s.digits > 0 && letters) return true;
    if (s.upper > 0 && s.lower > 0 && s.length >= 12 && shannonEntropy(v) >= 3.0) return true;
    // Base64 with its symbols ("dXNlcjpwYXNz+/==").
    return s.length >= 12 && letters &&
           std::any_of(v.begin(), v.end(), [](char16_t c) { return c == u'+' || c == u'/' || c == u'='; });
}

// A long random token that needs no name beside it to tell: mixed letters and digits, with more entropy
// than words and hexadecimal digests reach.
bool isHighEntropyToken(std::u16string_view v) {
    const Shape s = shapeOf(v);
    if (s.length < 20 || s.digits == 0 || s.upper + s.lower == 0) return false;
    const bool hexOnly = std::all_of(v.begin(), v.end(), [](char16_t c) {
        return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || c == u'-';
    });
    if (hexOnly) return false;
    return shannonEntropy(v) >= 3.7;
}

// ---- Patterns whose matches lie on one line ----

// The matches, as ranges of `text`, of a pattern none of whose matches (nor what it looks at around them)
// holds a line end, run only over the lines for which `mayHold` is true: a cheap test that every line
// with a match that counts passes. Tried at every position of a whole screen, such a pattern costs a
// tenth of a millisecond or more, and it is run over each screen several times (whole, joined lines,
// each line). `searchFrom`, given a line, says where in it a match can begin at the earliest (for a
// pattern that looks at nothing before its match); the whole line by default.
struct WholeLine {
    std::size_t operator()(std::u16string_view) const { return 0; }
};
template <typename LineTest, typename SearchFrom = WholeLine>
std::vector<Utf16Range> matchesOnLines(const Regex& pattern, std::u16string_view text, LineTest mayHold,
                                       SearchFrom searchFrom = {}) {
    std::vector<Utf16Range> out;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t found = text.find(u'\n', start);
        const std::size_t end = found == std::u16string_view::npos ? text.size() : found;
        if (mayHold(start, end)) {
            const std::u16string_view line = text.substr(start, end - start);
            const std::size_t from = searchFrom(line);
            for (Utf16Range r : pattern.findAll(line.substr(from))) {
                r.location += static_cast<std::int32_t>(start + from);
                out.push_back(r);
            }
        }
        start = end + 1;
    }
    return out;
}

// A character in lower case, or the letter recognition read as this digit ("0" "o", "1" "l", "5" "s").
char16_t foldedForNames(char16_t c) {
    if (isUpper(c)) return static_cast<char16_t>(c - u'A' + u'a');
    if (c == u'0') return u'o';
    if (c == u'1') return u'l';
    if (c == u'5') return u's';
    return c;
}

// The lines that may hold a secret's name: those holding, read as above, a part of every such name (see
// classifyName and the line-end names below). Found in one pass over the text.
class NamedLines {
  public:
    explicit NamedLines(std::u16string_view text) {
        static constexpr std::array<std::u16string_view, 7> stems = {u"pass", u"pw",  u"secret", u"cred",
                                                                     u"tok",  u"auth", u"key"};
        std::size_t lineStart = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (isBreak(text[i])) {
                lineStart = i + 1;
                continue;
            }
            const char16_t first = foldedForNames(text[i]);
            if (first != u'p' && first != u's' && first != u'c' && first != u't' && first != u'a' &&
                first != u'k')
                continue;
            const bool holds = std::any_of(stems.begin(), stems.end(), [&](std::u16string_view stem) {
                if (stem[0] != first || text.size() - i < stem.size()) return false;
                for (std::size_t k = 1; k < stem.size(); ++k)
                    if (foldedForNames(text[i + k]) != stem[k]) return false;
                return true;
            });
            if (!holds) continue;
            starts_.push_back(lineStart);
            i = lineEndFrom(text, i);  // on to the next line
            lineStart = i + 1;
        }
    }
    // Whether the line that starts at `start` is one of them.
    bool contains(std::size_t start) const {
        return std::binary_search(starts_.begin(), starts_.end(), start);
    }

  private:
    std::vector<std::size_t> starts_;
};

// ---- Names that say a secret follows ----

enum class NameKind { none, key, password };

// The name split into lower-case parts at separators and case changes ("X-API-Key" -> x, api, key;
// "PGPASSWORD" -> pgpassword; "SecretAccessKey" -> secret, access, key).
std::vector<std::u16string> nameParts(std::u16string_view name) {
    std::vector<std::u16string> parts;
    std::u16string current;
    auto flush = [&] {
        if (!current.empty()) parts.push_back(lowered(current));
        current.clear();
    };
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        if (!isAlnum(c)) {
            flush();
            continue;
        }
        if (!current.empty() && isUpper(c)) {
            const char16_t prev = name[i - 1];
            const bool nextLower = i + 1 < name.size() && isLower(name[i + 1]);
            if (isLower(prev) || (isUpper(prev) && nextLower)) flush();
        }
        current.push_back(c);
    }
    flush();
    // Read as recognition would have meant it: "passw0rd", "c1ient_secret", "Sessi0nToken".
    for (std::u16string& part : parts) {
        for (char16_t& c : part) {
            if (c == u'0') c = u'o';
            else if (c == u'1') c = u'l';
            else if (c == u'5') c = u's';
        }
    }
    return parts;
}

bool isPasswordPart(std::u16string_view p) {
    for (std::u16string_view word : {u"password", u"passwd", u"passphrase", u"pwd", u"secret", u"credential"}) {
        if (endsWith(p, word)) return true;
        if (endsWith(p, std::u16string(word) + u"s")) return true;
    }
    return p == u"pass" || p == u"pw";
}

bool isKeyPart(std::u16string_view p) {
    if (endsWith(p, u"token") || endsWith(p, u"tokens")) return true;
    if (p == u"auth" || p == u"oauth" || endsWith(p, u"basicauth") || p == u"auths") return true;
    if (p == u"key" || p == u"keys") return true;
    for (std::u16string_view compound : {u"apikey", u"accesskey", u"secretkey", u"privatekey", u"accountkey",
                                         u"authkey", u"masterkey", u"signingkey", u"sessionkey", u"clientkey",
                                         u"encryptionkey", u"licensekey", u"appkey", u"servicekey"}) {
        if (endsWith(p, compound) || endsWith(p, std::u16string(compound) + u"s")) return true;
    }
    return false;
}

// A name is secret when its last part names a secret ("DB_PASSWORD", "x-api-key", "_authToken"); a
// password part anywhere makes any value count ("SECRET_KEY=changeme"), other names want a value that
// looks generated. Names whose last part says something else ("password_file", "token_count") are not.
NameKind classifyName(std::u16string_view name) {
    const std::vector<std::u16string> parts = nameParts(name);
    if (parts.empty()) return NameKind::none;
    const std::u16string& last = parts.back();
    if (!isPasswordPart(last) && !isKeyPart(last)) return NameKind::none;
    if (std::any_of(parts.begin(), parts.end(), [](const std::u16string& p) { return isPasswordPart(p); }))
        return NameKind::password;
    return NameKind::key;
}

bool valueIsSecret(NameKind kind, std::u16string_view v) {
    if (isPlaceholder(v) || looksLikeCode(v) || looksLikePathOrAddress(v)) return false;
    if (kind == NameKind::password) return v.size() >= 3;
    return looksLikeCredential(v);
}

// A value read from `at`: a quoted string up to its closing quote (or the end of the line, when the
// screen cut it), else a run up to white space or a separator of its own.
struct Value {
    Utf16Range range;
    bool quoted = false;
};
// Quotes as typed and as recognition returns them: a straight quote often comes back curly, and the
// opening and closing one need not match ("‘django-…'").
bool isDoubleQuote(char16_t c) { return c == u'"' || c == u'\u201C' || c == u'\u201D' || c == u'\u201E'; }
bool isSingleQuote(char16_t c) { return c == u'\'' || c == u'`' || c == u'\u2018' || c == u'\u2019'; }
bool isQuote(char16_t c) { return isDoubleQuote(c) || isSingleQuote(c); }

Value valueAt(std::u16string_view text, std::size_t at) {
    const std::size_t lineEnd = lineEndFrom(text, at);
    if (at < lineEnd && isQuote(text[at])) {
        // A quote read twice ("\"\u201CEAAC\u2026") opens the value once.
        if (at + 2 < lineEnd && isQuote(text[at + 1]) && isAlnum(text[at + 2])) ++at;
        const bool dbl = isDoubleQuote(text[at]);
        std::size_t close = at + 1;
        while (close < lineEnd && (dbl ? !isDoubleQuote(text[close]) : !isSingleQuote(text[close]))) ++close;
        return {{static_cast<std::int32_t>(at + 1), static_cast<std::int32_t>(close - at - 1)}, true};
    }
    std::size_t end = at;
    while (end < lineEnd) {
        const char16_t c = text[end];
        if (isBlank(c) || isQuote(c) || c == u';' || c == u',' || c == u'&' || c == u'<' || c == u'>' || c == u'|')
            break;
        ++end;
    }
    // A closing bracket right after a value belongs to the text around it.
    while (end > at && (text[end - 1] == u')' || text[end - 1] == u'}' || text[end - 1] == u']')) {
        const std::u16string_view v = text.substr(at, end - at);
        const char16_t open = text[end - 1] == u')' ? u'(' : text[end - 1] == u'}' ? u'{' : u'[';
        if (v.find(open) != std::u16string_view::npos) break;
        --end;
    }
    return {{static_cast<std::int32_t>(at), static_cast<std::int32_t>(end - at)}, false};
}

std::u16string_view viewOf(std::u16string_view text, const Utf16Range& r) {
    return text.substr(static_cast<std::size_t>(r.location), static_cast<std::size_t>(r.length));
}

// The single token that fills the line after `lineEnd` (the value of a name written at the end of the
// line before), if the line holds exactly one.
std::optional<Utf16Range> loneTokenOnNextLine(std::u16string_view text, std::size_t lineEnd) {
    if (lineEnd >= text.size()) return std::nullopt;
    std::size_t start = lineEnd + 1;
    const std::size_t end = lineEndFrom(text, start);
    while (start < end && isSpace(text[start])) ++start;
    std::size_t stop = end;
    while (stop > start && isSpace(text[stop - 1])) --stop;
    if (stop <= start) return std::nullopt;
    for (std::size_t i = start; i < stop; ++i)
        if (isSpace(text[i])) return std::nullopt;
    std::size_t from = start, to = stop;
    if (to - from >= 2 && isQuote(text[from])) {
        ++from;
        if (isQuote(text[to - 1]) || text[to - 1] == u',') --to;
        if (to > from && isQuote(text[to - 1])) --to;
    }
    return Utf16Range{static_cast<std::int32_t>(from), static_cast<std::int32_t>(to - from)};
}

// The first whitespace-free run of the line that starts at `start`, without surrounding quotes.
std::optional<Utf16Range> firstTokenOfLine(std::u16string_view text, std::size_t start) {
    const std::size_t end = lineEndFrom(text, start);
    while (start < end && isSpace(text[start])) ++start;
    // The separator that recognition moved down with the value (": \"FwoG…\"").
    if (start < end && (text[start] == u':' || text[start] == u'=')) {
        ++start;
        while (start < end && isSpace(text[start])) ++start;
    }
    std::size_t stop = start;
    while (stop < end && !isSpace(text[stop])) ++stop;
    if (stop <= start) return std::nullopt;
    while (start < stop && isQuote(text[start])) ++start;
    while (stop > start && (isQuote(text[stop - 1]) || text[stop - 1] == u',')) --stop;
    if (stop <= start) return std::nullopt;
    return Utf16Range{static_cast<std::int32_t>(start), static_cast<std::int32_t>(stop - start)};
}

// ---- Vendor prefixes read with the usual confusions ----

enum class BodyCheck { none, digitOrMixed, digit, allThree, mixed };

// Literals every match of a rule holds: one of each group (see CharacterPairs).
using LiteralGroups = std::vector<std::vector<std::string_view>>;

bool mayHoldEach(const CharacterPairs& pairs, const LiteralGroups& groups) {
    return std::all_of(groups.begin(), groups.end(),
                       [&](const std::vector<std::string_view>& anyOf) { return pairs.mayHoldOneOf(anyOf); });
}

struct VendorRule {
    Regex whole;   // lead, prefix and body
    Regex prefix;  // the prefix alone, to find where the body starts
    BodyCheck check;
    LiteralGroups literals;
};

bool bodyPasses(BodyCheck check, std::u16string_view body) {
    Shape s;
    for (char16_t c : body) {
        if (isBlank(c)) continue;
        ++s.length;
        if (isDigit(c)) ++s.digits;
        else if (isUpper(c)) ++s.upper;
        else if (isLower(c)) ++s.lower;
    }
    switch (check) {
        case BodyCheck::none: return true;
        case BodyCheck::digit: return s.digits > 0;
        case BodyCheck::digitOrMixed: return s.digits > 0 || (s.upper > 0 && s.lower > 0 && s.length >= 16);
        case BodyCheck::allThree: return s.digits > 0 && s.upper > 0 && s.lower > 0;
        case BodyCheck::mixed: return s.upper > 0 && s.lower > 0;
    }
    return true;
}

const std::vector<VendorRule>& vendorRules() {
    static const std::vector<VendorRule> rules = [] {
        // Not glued to a letter or digit before it, as with the exact patterns.
        const std::string lead = R"((?<![\p{L}\p{M}\p{N}]))";
        // An underscore as read, read as a space, or dropped; and a line break where the screen wrapped.
        const std::string us = R"((?:_?[ \t]?\n?[ \t]?))";
        const std::string usKept = R"((?:_[ \t]?\n?[ \t]?|[ \t]\n?[ \t]?|\n[ \t]?))";
        const std::string hy = R"((?:[ \t]?-[ \t]?\n?[ \t]?))";
        const std::string dot = R"((?:[ \t]?\.[ \t]?\n?[ \t]?))";
        const std::string s = "[s5$3]";
        const std::string l = "[lL1I|]";
        const std::string i = "[i1l|!]";
        struct Source {
            std::string lead, prefix, body;
            BodyCheck check;
            LiteralGroups literals;  // what the prefix holds however it is read
        };
        // Bodies take an "@" where recognition read it for a "0" ("ya29.a@AfH6…"); the prefix already says
        // what the token is.
        const std::vector<Source> sources = {
            // Stripe secret, restricted, publishable keys and webhook secrets.
            {lead, "(?:" + s + "k|rk|pk)" + us + "(?:" + l + i + "ve|te" + s + "t)" + us, "[A-Za-z0-9@]{10,}",
             BodyCheck::digitOrMixed,
             {{"k_", "k ", "k\t", "k\n", "kl", "kL", "k1", "kI", "k|", "kt"}, {"ve", "te"}}},
            {lead, "wh" + s + "ec" + us, "[A-Za-z0-9+/@]{16,}", BodyCheck::digitOrMixed, {{"wh"}, {"ec"}}},
            // OpenAI and Anthropic keys, with their kind segments ("sk-proj-", "sk-ant-api03-").
            {lead, s + "k" + hy + "(?:(?:proj|ant|svcacct|admin)" + hy + "(?:api[0-9O]{2}" + hy + ")?)?",
             "[A-Za-z0-9_\\-@]{20,}", BodyCheck::digitOrMixed, {{"k-", "k -", "k\t-"}}},
            // GitHub tokens and fine-grained tokens.
            {lead, "gh[pousra]" + us, "[A-Za-z0-9@]{20,}", BodyCheck::digitOrMixed,
             {{"ghp", "gho", "ghu", "ghs", "ghr", "gha"}}},
            {lead, "github" + us + "pat" + us, "[A-Za-z0-9_@]{20,}", BodyCheck::digitOrMixed,
             {{"github"}, {"pat"}}},
            // AWS access key ids ("AKTA" for "AKIA", "A5IA" for "ASIA").
            {lead, "A(?:[KX]|[S5$])[I1lT|]A[ \\t]?", "[A-Z0-9]{16}(?![A-Za-z0-9])", BodyCheck::digit,
             {{"AK", "AX", "AS", "A5", "A$"}, {"IA", "1A", "lA", "TA", "|A"}}},
            // Slack tokens, app-level tokens and webhook addresses.
            {lead, "x[o0]x[baprs]" + hy, "[A-Za-z0-9\\-@]{10,}", BodyCheck::digitOrMixed, {{"xox", "x0x"}}},
            {lead, "xapp" + hy + "[0-9]" + hy, "[A-Za-z0-9\\-@]{10,}", BodyCheck::digitOrMixed, {{"xapp"}}},
            {R"((?<=hooks\.slack\.com/))", "", "(?:services|workflows|triggers)/[A-Za-z0-9_/\\-]{8,}",
             BodyCheck::none, {{"hooks.slack.com/"}}},
            // Polar access tokens.
            {lead, "p[o0]" + l + "ar" + us + "(?:pat|oat|at)" + us, "[A-Za-z0-9_@]{10,}", BodyCheck::digitOrMixed,
             {{"po", "p0"}, {"lar", "Lar", "1ar", "Iar", "|ar"}}},
            // Resend keys: the underscore may be misread but not dropped ("reindex2024..." is a word).
            {lead, "re" + usKept, "[A-Za-z0-9]{16,}", BodyCheck::allThree, {{"re_", "re ", "re\t", "re\n"}}},
            // Google API keys ("Alza", "A1za"), OAuth access tokens.
            {lead, "A[Il1|]za[ \\t]?\\n?[ \\t]?", "[A-Za-z0-9_\\-@]{20,}", BodyCheck::digitOrMixed,
             {{"AIza", "Alza", "A1za", "A|za"}}},
            {lead, "ya29" + dot, "[A-Za-z0-9_\\-@]{20,}", BodyCheck::none, {{"ya29"}}},
            // JSON Web Tokens, their dots read with spaces or on the next line.
            {lead, "ey[JI1l]",
             "[ \\t]?[A-Za-z0-9_\\-]{10,}" + dot + "ey[JI1l][A-Za-z0-9_\\-]{10,}(?:" + dot + "[A-Za-z0-9_\\-@]{6,})?",
             BodyCheck::none, {{"eyJ", "eyI", "ey1", "eyl"}}},
            // GitLab personal access tokens, Hugging Face tokens, SendGrid keys, npm tokens.
            {lead, "g" + l + "pat" + hy, "[A-Za-z0-9_\\-@]{20,}", BodyCheck::digitOrMixed,
             {{"glpat", "gLpat", "g1pat", "gIpat", "g|pat"}}},
            {lead, "hf" + us, "[A-Za-z0-9@]{30,}", BodyCheck::mixed, {{"hf"}}},
            {lead, "SG" + dot, "[A-Za-z0-9_\\-@]{16,}" + dot + "[A-Za-z0-9_\\-@]{16,}", BodyCheck::none,
             {{"SG"}}},
            {lead, "npm" + us, "[A-Za-z0-9]{36}(?![A-Za-z0-9])", BodyCheck::digitOrMixed, {{"npm"}}},
        };
        // Bodies start with a letter or digit (a separator there belongs to the prefix) and must not be
        // glued to a further letter or digit, as with the exact patterns' word boundary.
        const std::string bodyStart = "(?=[A-Za-z0-9])";
        const std::string trail = R"((?![\p{L}\p{M}\p{N}]))";
        std::vector<VendorRule> out;
        for (const Source& src : sources) {
            out.push_back({compile(src.lead + src.prefix + bodyStart + src.body + trail),
                           compile(src.prefix.empty() ? "^$" : src.prefix), src.check, src.literals});
        }
        return out;
    }();
    return rules;
}

void addVendorMatches(std::u16string_view text, const CharacterPairs& pairs, std::vector<Utf16Range>& out) {
    if (!mayHoldVendorToken(text)) return;
    for (const VendorRule& rule : vendorRules()) {
        if (!mayHoldEach(pairs, rule.literals)) continue;
        for (const Utf16Range& r : rule.whole.findAll(text)) {
            const std::u16string_view match = viewOf(text, r);
            std::size_t bodyStart = 0;
            const std::vector<Utf16Range> prefix = rule.prefix.findAll(match);
            if (!prefix.empty() && prefix.front().location == 0) bodyStart = static_cast<std::size_t>(prefix.front().length);
            if (bodyPasses(rule.check, match.substr(bodyStart))) out.push_back(r);
        }
    }
}

// ---- Private-key blocks whose markers recognition or a terminal broke ----

void addLooseKeyBlocks(std::u16string_view text, std::vector<Utf16Range>& out) {
    if (text.find(u"BEGIN") == std::u16string_view::npos && text.find(u"B E G") == std::u16string_view::npos)
        return;
    // "-----BEGIN PRIVATE KE" / "Y-----" and the like: the words with spaces or a line break anywhere,
    // the dashes read as other strokes or lost; up to the end marker read the same way, or to the end of
    // the text when none is visible.
    static const Regex block = [] {
        const std::string sp = R"([ \t\n]?)";
        auto spaced = [&](const std::string& word) {
            std::string out;
            for (std::size_t k = 0; k < word.size(); ++k) {
                if (k) out += sp;
                out += word[k];
            }
            return out;
        };
        const std::string strokes = R"((?:[-\u2014\u2013=~_]{2,}[ \t]?\n?[ \t]?)?)";
        const std::string words = R"([ \t\n]+(?:[A-Z0-9]+[ \t\n]+){0,3}?)";
        const std::string begin = strokes + spaced("BEGIN") + words + spaced("PRIVATE");
        const std::string end = spaced("END") + words + spaced("PRIVATE") + sp + spaced("KEY") +
                                R"((?:[ \t]?[-\u2014\u2013=~_]+)?)";
        return compile(begin + R"([\s\S]*?(?:)" + end + R"(|\z))");
    }();
    for (const Utf16Range& r : block.findAll(text)) out.push_back(r);
}

// ---- Payment cards ----

bool passesLuhn(const std::u16string& digits) {
    int sum = 0;
    bool twice = false;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        int d = *it - u'0';
        if (twice) {
            d *= 2;
            if (d > 9) d -= 9;
        }
        sum += d;
        twice = !twice;
    }
    return sum % 10 == 0;
}

// The issuer ranges of the card networks people type: Visa, Mastercard (both ranges), American Express,
// Discover, Diners Club and JCB.
bool hasCardIssuerPrefix(const std::u16string& d) {
    auto num = [&](std::size_t n) {
        int v = 0;
        for (std::size_t k = 0; k < n && k < d.size(); ++k) v = v * 10 + (d[k] - u'0');
        return v;
    };
    if (d[0] == u'4') return true;
    const int two = num(2), four = num(4), three = num(3);
    return (two >= 51 && two <= 55) || (four >= 2221 && four <= 2720) || two == 34 || two == 37 ||
           four == 6011 || two == 65 || (three >= 644 && three <= 649) || two == 36 || two == 38 ||
           (three >= 300 && three <= 305) || (four >= 3528 && four <= 3589);
}

void addPaymentCards(std::u16string_view text, std::vector<Utf16Range>& out) {
    static const Regex card = compile(
        R"((?<![\p{N}\-.,/])(?:[0-9]{4}[ \-]){3}[0-9]{1,7}(?![\p{N}])|(?<![\p{N}\-.,/])3[47][0-9]{2}[ \-][0-9]{6}[ \-][0-9]{5}(?![\p{N}])|(?<![\p{N}\-.,/])[0-9]{13,19}(?![\p{N}.,]))");
    for (const Utf16Range& r : card.findAll(text)) {
        std::u16string digits;
        for (char16_t c : viewOf(text, r))
            if (isDigit(c)) digits.push_back(c);
        if (digits.size() < 13 || digits.size() > 19) continue;
        if (std::all_of(digits.begin(), digits.end(), [&](char16_t c) { return c == digits[0]; })) continue;
        if (hasCardIssuerPrefix(digits) && passesLuhn(digits)) out.push_back(r);
    }
}

// ---- Credentials in Base64 ----

// "user:password" in Base64, as HTTP Basic, Docker's "auths" and Kubernetes secrets keep it: a run that
// decodes to printable text with a colon between two parts. Recognition may split the run at a space
// and misread a letter or two (each spoils at most two decoded bytes); words and identifiers decode to
// bytes outside printable text almost always.
bool decodesToUserAndPassword(std::u16string_view run) {
    // The value of a Base64 digit, or -1: asked of every letter of every long word on a screen.
    const auto digitValue = [](char16_t c) {
        if (isUpper(c)) return c - u'A';
        if (isLower(c)) return c - u'a' + 26;
        if (isDigit(c)) return c - u'0' + 52;
        return c == u'+' ? 62 : c == u'/' ? 63 : -1;
    };
    std::string bytes;
    std::uint32_t bits = 0;
    int count = 0;
    for (char16_t c : run) {
        if (c == u' ' || c == u'=') continue;
        const int v = digitValue(c);
        if (v < 0) return false;
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    if (bytes.size() < 8) return false;
    const auto printable = std::count_if(bytes.begin(), bytes.end(), [](char b) { return b >= 0x20 && b < 0x7F; });
    if (printable * 10 < static_cast<std::ptrdiff_t>(bytes.size()) * 9) return false;
    // A user name of its usual characters before the colon (JSON, as in a token's header, has quotes and
    // braces there), and a password of a few characters after it.
    const std::size_t colon = bytes.find(':');
    if (colon == std::string::npos || colon < 1 || colon > 64 || colon + 4 > bytes.size()) return false;
    const bool userName = std::all_of(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(colon), [](char b) {
        return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '.' || b == '_' ||
               b == '-' || b == '@' || b == '+';
    });
    return userName && bytes.find(' ') == std::string::npos;
}

bool isBase64Char(char16_t c) { return isAlnum(c) || c == u'+' || c == u'/'; }

void addEncodedCredentials(std::u16string_view text, std::vector<Utf16Range>& out) {
    // Runs of Base64 (padding included) between other characters.
    std::vector<Utf16Range> runs;
    for (std::size_t i = 0; i < text.size();) {
        if (!isBase64Char(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && isBase64Char(text[end])) ++end;
        while (end < text.size() && text[end] == u'=') ++end;
        runs.push_back({static_cast<std::int32_t>(i), static_cast<std::int32_t>(end - i)});
        i = end;
    }
    auto test = [&](Utf16Range r) {
        // Where a path or address runs into the encoded part ("/v1/dXNl…"), the part after its last slash.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const std::u16string_view v = viewOf(text, r);
            if (v.size() >= 12 && decodesToUserAndPassword(v) && looksLikeCredential(v, 12)) {
                out.push_back(r);
                return true;
            }
            const std::size_t slash = v.find_last_of(u"/+");
            if (slash == std::u16string_view::npos || slash + 1 >= v.size()) return false;
            r = {r.location + static_cast<std::int32_t>(slash + 1), r.length - static_cast<std::int32_t>(slash + 1)};
        }
        return false;
    };
    for (std::size_t k = 0; k < runs.size(); ++k) {
        // Recognition splits a long run at one space now and then.
        if (k + 1 < runs.size() && runs[k + 1].location == runs[k].end() + 1 &&
            text[static_cast<std::size_t>(runs[k].end())] == u' ' &&
            test({runs[k].location, runs[k + 1].end() - runs[k].location})) {
            ++k;
            continue;
        }
        test(runs[k]);
    }
}

// ---- Values after secret names ----

void addNamedValues(std::u16string_view text, const NamedLines& lines, std::vector<Utf16Range>& out) {
    static const Regex assignment =
        compile(R"((?<![A-Za-z0-9_.\-])[-_]{0,2}[A-Za-z][A-Za-z0-9_.\-]{0,63}["']?[ \t]{0,3}(?::=|=>|=|:))");
    // Every match ends in ":" or "=".
    const auto named = [&](std::size_t from, std::size_t to) {
        if (!lines.contains(from)) return false;
        const std::u16string_view line = text.substr(from, to - from);
        return line.find_first_of(u":=") != std::u16string_view::npos;
    };
    for (const Utf16Range& m : matchesOnLines(assignment, text, named)) {
        const std::u16string_view match = viewOf(text, m);
        std::size_t nameEnd = 0;
        while (nameEnd < match.size() && (isAlnum(match[nameEnd]) || match[nameEnd] == u'_' ||
                                          match[nameEnd] == u'-' || match[nameEnd] == u'.'))
            ++nameEnd;
        const NameKind kind = classifyName(match.substr(0, nameEnd));
        if (kind == NameKind::none) continue;
        std::size_t at = static_cast<std::size_t>(m.end());
        // "https://..." after a name is an address, and ":=" already ended the match.
        if (at < text.size() && text[at] == u'/' && match.back() == u':') continue;
        while (at < text.size() && isSpace(text[at])) ++at;
        if (at >= text.size() || isBreak(text[at])) {
            // The value on the line after its name, alone there (a terminal wrapped it, or a form put it
            // below its label).
            if (auto next = loneTokenOnNextLine(text, at)) {
                const std::u16string_view v = viewOf(text, *next);
                if (kind == NameKind::password ? valueIsSecret(kind, v) && v.size() >= 6 : isHighEntropyToken(v) ||
                                                                                               looksLikeCredential(v, 16))
                    out.push_back(*next);
            }
            continue;
        }
        const Value value = valueAt(text, at);
        if (valueIsSecret(kind, viewOf(text, value.range))) out.push_back(value.range);
    }
}

// "Authorization: Bearer …", "Basic …", "--password …", "mysql -p…", "scheme://user:pass@host".
void addCommandLineAndHeaderSecrets(std::u16string_view text, const CharacterPairs& pairs,
                                    std::vector<Utf16Range>& out) {
    static const Regex authorization = compile(
        R"((?<![\p{L}\p{N}])(?:proxy-)?authorization["']?[ \t]*[:=][ \t]*["']?(?:(?:bearer|basic|token|digest|negotiate|bot)[ \t]+)?)",
        Regex::caseInsensitive);
    static const Regex scheme = compile(R"((?<![\p{L}\p{N}])(?:bearer|basic)[ \t]+)", Regex::caseInsensitive);
    static const Regex longOption = compile(
        R"((?<![A-Za-z0-9_\-])(?:--?|\u2014|\u2013)(?:password|passwd|pass|pwd|token|secret|api-key|apikey|auth-token|access-token)[ \t]+)",
        Regex::caseInsensitive);
    static const Regex mysqlShort = compile(
        R"((?<![A-Za-z0-9_\-])(?:mysq[l1I][a-z]*|mariadb[a-z\-]*|sshpass|mysqldump|mysqladmin)\b[^\n]*?[ \t]-p)",
        Regex::caseInsensitive);
    // Recognition puts spaces around the punctuation of an address ("https: //admin: pass@host").
    static const Regex userInfo = compile(R"((?<=: ?// ?[^\s/:@]{1,64}: ?)[^\s/@]{1,256}(?=@))");

    // Each pattern only where its words may be (the patterns ignore case).
    auto mayHoldAny = [&](std::initializer_list<std::string_view> words) {
        return std::any_of(words.begin(), words.end(),
                           [&](std::string_view w) { return pairs.mayHoldIgnoringCase(w); });
    };
    const bool header = mayHoldAny({"authorization"});
    const bool schemes = mayHoldAny({"bearer", "basic"});
    const bool options = mayHoldAny({"pass", "pwd", "token", "secret", "api"});
    const bool databaseTools = mayHoldAny({"mysq", "mariadb", "sshpass"});

    for (const Utf16Range& m : header ? authorization.findAll(text) : std::vector<Utf16Range>{}) {
        const Value v = valueAt(text, static_cast<std::size_t>(m.end()));
        const std::u16string_view value = viewOf(text, v.range);
        if (value.size() >= 4 && !isPlaceholder(value)) out.push_back(v.range);
    }
    for (const Utf16Range& m : schemes ? scheme.findAll(text) : std::vector<Utf16Range>{}) {
        const Value v = valueAt(text, static_cast<std::size_t>(m.end()));
        if (looksLikeCredential(viewOf(text, v.range))) out.push_back(v.range);
    }
    for (const Utf16Range& m : options ? longOption.findAll(text) : std::vector<Utf16Range>{}) {
        const Value v = valueAt(text, static_cast<std::size_t>(m.end()));
        const std::u16string_view value = viewOf(text, v.range);
        if (!value.empty() && value.front() != u'-' && valueIsSecret(NameKind::password, value))
            out.push_back(v.range);
    }
    for (const Utf16Range& m : databaseTools ? mysqlShort.findAll(text) : std::vector<Utf16Range>{}) {
        std::size_t at = static_cast<std::size_t>(m.end());
        // "sshpass -p secret" takes its value after a space; the MySQL tools only glued ("-psecret").
        const bool spaced = lowered(viewOf(text, m)).find(u"sshpass") != std::u16string::npos;
        if (spaced)
            while (at < text.size() && isSpace(text[at])) ++at;
        const Value v = valueAt(text, at);
        const std::u16string_view value = viewOf(text, v.range);
        if (!value.empty() && value.front() != u'-' && valueIsSecret(NameKind::password, value))
            out.push_back(v.range);
    }
    // A user and password lie on a line with both "//" and "@". The pattern's look-behind, tried at every
    // position of a whole screen of text, cost milliseconds per frame.
    const auto address = [&](std::size_t from, std::size_t to) {
        const std::u16string_view line = text.substr(from, to - from);
        return line.find(u"//") != std::u16string_view::npos && line.find(u'@') != std::u16string_view::npos;
    };
    for (const Utf16Range& r : matchesOnLines(userInfo, text, address))
        if (!isPlaceholder(viewOf(text, r))) out.push_back(r);
}

// What a name at a line's end is made of (the pattern below): a name's characters, the marks recognition
// reads after it, and blanks.
bool isNameAtEndChar(char16_t c) {
    return isAlnum(c) || c == u'_' || c == u'.' || c == u'-' || c == u'!' || c == u'|' || c == u':' ||
           c == u'=' || c == u';' || c == u' ' || c == u'\t';
}

// A line that ends in a secret's name (however garbled: "GITHUB_TOKE!", "AWS_SECRET_ACCESS_KEY=") whose
// value recognition put on the next line: the token that opens the next line.
void addValuesAfterNamesAtLineEnds(std::u16string_view text, const NamedLines& lines,
                                   std::vector<Utf16Range>& out) {
    static const Regex nameAtEnd = compile(
        R"([A-Za-z_][A-Za-z0-9_.\-]{2,63}[!|:=;Il1]{0,2}[ \t]*$)", Regex::multiline);
    const auto named = [&](std::size_t from, std::size_t) { return lines.contains(from); };
    // A match ends at the line's end and holds only a name's characters, the marks after it and blanks: it
    // lies in the run of those that ends the line. A line with another end inside it (which "$" also
    // takes) is searched whole.
    const auto endingRun = [](std::u16string_view line) -> std::size_t {
        if (line.find_first_of(u"\v\f\r\u0085\u2028\u2029") != std::u16string_view::npos) return 0;
        std::size_t from = line.size();
        while (from > 0 && isNameAtEndChar(line[from - 1])) --from;
        return from;
    };
    for (const Utf16Range& m : matchesOnLines(nameAtEnd, text, named, endingRun)) {
        std::u16string_view name = viewOf(text, m);
        while (!name.empty() && (isSpace(name.back()) || name.back() == u'!' || name.back() == u'|' ||
                                 name.back() == u':' || name.back() == u'=' || name.back() == u';'))
            name.remove_suffix(1);
        const Shape shape = shapeOf(name);
        // A variable's shape (capitals, an underscore or a case change), not a word at the end of prose.
        const bool variable = name.find(u'_') != std::u16string_view::npos || shape.lower == 0 ||
                              (shape.upper > 0 && shape.lower > 0 && !isUpper(name.front())) ||
                              (shape.upper >= 2 && shape.lower > 0);
        if (!variable || shape.length < 4) continue;
        const std::u16string low = lowered(name);
        static constexpr std::array<std::u16string_view, 7> stems = {u"tok",  u"key", u"secret", u"passw",
                                                                     u"pwd", u"auth", u"cred"};
        const bool named = std::any_of(stems.begin(), stems.end(), [&](std::u16string_view w) {
            return low.find(w) != std::u16string::npos;
        });
        if (!named) continue;
        const std::size_t lineEnd = lineEndFrom(text, static_cast<std::size_t>(m.location));
        if (lineEnd >= text.size()) continue;
        if (auto token = firstTokenOfLine(text, lineEnd + 1)) {
            const std::u16string_view v = viewOf(text, *token);
            if (looksLikeCredential(v, 12) && !looksLikePathOrAddress(v)) out.push_back(*token);
        }
    }
}

bool isContinuationChar(char16_t c) {
    return isAlnum(c) || c == u'_' || c == u'-' || c == u'+' || c == u'/' || c == u'\\';
}

}  // namespace

std::vector<Utf16Range> secretRanges(std::u16string_view text) {
    if (text.empty()) return {};
    return secretRanges(text, CharacterPairs(text));
}

std::vector<Utf16Range> secretRanges(std::u16string_view text, const CharacterPairs& pairs) {
    std::vector<Utf16Range> out;
    if (text.empty()) return out;
    addVendorMatches(text, pairs, out);
    addLooseKeyBlocks(text, out);
    addPaymentCards(text, out);
    addEncodedCredentials(text, out);
    const NamedLines named(text);
    addNamedValues(text, named, out);
    addCommandLineAndHeaderSecrets(text, pairs, out);
    addValuesAfterNamesAtLineEnds(text, named, out);
    std::erase_if(out, [](const Utf16Range& r) { return r.length <= 0; });
    return out;
}

std::vector<Utf16Range> extendOverWrappedLines(std::u16string_view text, std::vector<Utf16Range> merged) {
    const std::size_t n = text.size();
    for (Utf16Range& r : merged) {
        for (;;) {
            std::size_t end = static_cast<std::size_t>(r.end());
            if (end == 0 || end >= n) break;
            // Only a secret that reaches the end of its line goes on.
            std::size_t k = end;
            while (k < n && isSpace(text[k])) ++k;
            if (k >= n || !isBreak(text[k])) break;
            std::size_t start = k + 1;
            while (start < n && isSpace(text[start])) ++start;
            std::size_t stop = start;
            while (stop < n && isContinuationChar(text[stop])) ++stop;
            // Base64 padding may close the run; an "=" with more after it is an assignment on its own line.
            while (stop < n && text[stop] == u'=') ++stop;
            if (stop < n && isContinuationChar(text[stop])) break;
            const std::u16string_view run = text.substr(start, stop - start);
            const Shape s = shapeOf(run);
            if (s.length < 4 || !(s.digits > 0 || (s.upper > 0 && s.lower > 0)) || isCamelCaseWords(run)) break;
            // A closing quote right after the run is part of what the screen shows with it.
            r.length = static_cast<std::int32_t>(stop) - r.location;
            std::size_t rest = stop;
            while (rest < n && isSpace(text[rest])) ++rest;
            if (rest < n && !isBreak(text[rest])) break;  // the run did not fill its line
        }
    }
    return merged;
}

bool mayHoldVendorToken(std::u16string_view text) {
    constexpr std::size_t kShortestRun = 10;
    std::size_t run = 0;
    for (char16_t c : text) {
        if (isAlnum(c) || c == u'_' || c == u'-' || c == u'@' || c == u'+' || c == u'/') {
            if (++run == kShortestRun) return true;
        } else {
            run = 0;
        }
    }
    return false;
}

bool isLookAlikeOfPattern(std::size_t patternIndex, std::u16string_view match) {
    const Shape s = shapeOf(match.size() > 3 ? match.substr(3) : std::u16string_view());
    switch (patternIndex) {
        case 3:  // "sk-" followed by a hyphenated lower-case word: a command-line flag
        case 9:  // "re_" followed by a snake_case name: a function or variable
            return s.digits == 0 && s.upper == 0;
        case 6:  // "ASIA…"/"AKIA…" without a digit: a word in capitals, such as a region name
            return shapeOf(match).digits == 0;
        default:
            return false;
    }
}

}  // namespace tavorin::privacy::tolerant
