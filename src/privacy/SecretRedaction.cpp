#include <algorithm>
#include <exception>

#include "privacy/PrivacyFilter.h"

namespace tavorin::privacy {

namespace {

// Word characters on both sides of a token are what keeps a prefix inside an ordinary word (a variable
// called "task_live_update" or "mask-..." in prose) from counting as a secret. The private-key patterns
// have no boundaries: their markers are unambiguous on their own.
std::vector<std::string> makeSources() {
    return {
        // PEM (RFC 7468) private-key block, any label before the words "PRIVATE KEY" ("RSA", "EC",
        // "OPENSSH", "ENCRYPTED", ...), lazily up to the first private-key end marker.
        R"(-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----[\s\S]*?-----END [A-Z0-9 ]*PRIVATE KEY-----)",
        // The begin marker alone, for a block whose end lies outside the text.
        R"(-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----)",
        // Stripe secret, restricted and publishable keys: sk_live_…, rk_test_…, pk_live_….
        R"(\b(?:sk|rk|pk)_(?:live|test)_[A-Za-z0-9]{10,}\b)",
        // OpenAI-style secret keys (sk-…, sk-proj-…, and Anthropic's sk-ant-…).
        R"(\bsk-[A-Za-z0-9_\-]{12,}\b)",
        // GitHub tokens, six kinds: personal (ghp_), OAuth (gho_), user-to-server (ghu_), server-to-server
        // (ghs_), refresh (ghr_), and the gha_ tokens of GitHub Actions.
        R"(\bgh[pousra]_[A-Za-z0-9_]{12,}\b)",
        // GitHub fine-grained personal access tokens.
        R"(\bgithub_pat_[A-Za-z0-9_]{12,}\b)",
        // AWS access key ids: long-term (AKIA) and temporary (ASIA).
        R"(\bA(?:KIA|SIA)[A-Z0-9]{12,}\b)",
        // Slack tokens: bot, app-level, user, refresh and session (xoxb-, xoxa-, xoxp-, xoxr-, xoxs-).
        R"(\bxox[baprs]-[A-Za-z0-9\-]{10,}\b)",
        // Polar access tokens: personal (polar_pat_), organisation (polar_oat_) and OAuth (polar_at_).
        R"(\bpolar_(?:pat|oat|at)_[A-Za-z0-9_]{10,}\b)",
        // Resend e-mail API keys (re_…).
        R"(\bre_[A-Za-z0-9_]{16,}\b)",
        // Google (Maps and Cloud) API keys.
        R"(\bAIza[A-Za-z0-9_\-]{20,}\b)",
        // JSON Web Tokens: header and payload both start with the Base64url of `{"` ("eyJ"), then an
        // optional signature.
        R"(\beyJ[A-Za-z0-9_\-]{10,}\.eyJ[A-Za-z0-9_\-]{10,}(?:\.[A-Za-z0-9_\-]{6,})?\b)",
    };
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
    std::vector<text::Utf16Range> found;
    if (text.empty()) return found;
    for (const text::Regex& pattern : secretRedactionPatterns()) {
        for (const text::Utf16Range& r : pattern.findAll(text)) {
            if (r.length > 0) found.push_back(r);
        }
    }
    if (found.empty()) return found;

    std::sort(found.begin(), found.end(), [](const text::Utf16Range& a, const text::Utf16Range& b) {
        if (a.location != b.location) return a.location < b.location;
        return a.length > b.length;
    });

    std::vector<text::Utf16Range> merged;
    merged.reserve(found.size());
    for (const text::Utf16Range& r : found) {
        if (!merged.empty() && merged.back().end() >= r.location) {
            text::Utf16Range& last = merged.back();
            last.length = std::max(last.end(), r.end()) - last.location;
        } else {
            merged.push_back(r);
        }
    }
    return merged;
}

std::vector<text::Utf16Range> PrivacyFilter::findSecretNSRanges(std::string_view utf8) {
    if (utf8.empty()) return {};
    return findSecretNSRanges(std::u16string_view(text::toUTF16(utf8)));
}

std::u16string PrivacyFilter::redactSecrets(std::u16string_view text) {
    std::u16string current(text);
    if (current.empty()) return current;
    for (const text::Regex& pattern : secretRedactionPatterns()) {
        if (!pattern.search(std::u16string_view(current))) continue;
        current = pattern.replaceAll(current, placeholder16());
    }
    return current;
}

std::string PrivacyFilter::redactSecrets(std::string_view utf8) {
    if (utf8.empty()) return std::string(utf8);
    const std::u16string original = text::toUTF16(utf8);
    const std::u16string redacted = redactSecrets(std::u16string_view(original));
    // Untouched texts keep their exact bytes (including any the UTF-16 round trip would repair).
    if (redacted == original) return std::string(utf8);
    return text::toUTF8(redacted);
}

}  // namespace tavorin::privacy
