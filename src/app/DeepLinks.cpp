#include "app/DeepLinks.h"

#include <charconv>
#include <string>

#include "util/Text.h"

namespace tavorin::app {

namespace {

std::optional<std::int64_t> positiveID(std::string_view digits) {
    if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || value <= 0) return std::nullopt;
    return value;
}

}  // namespace

std::optional<DeepLink> parseDeepLink(std::string_view identifier) {
    const std::string trimmed = text::trimWhitespace(identifier);
    std::string_view s = trimmed;
    if (s.starts_with("frame-")) {
        if (auto id = positiveID(s.substr(6))) return DeepLink{*id, DeepLink::Action::openInTimeline};
        return std::nullopt;
    }
    constexpr std::string_view scheme = "tavorin://";
    if (s.size() <= scheme.size() || !text::equalsIgnoringCase(s.substr(0, scheme.size()), scheme))
        return std::nullopt;
    s.remove_prefix(scheme.size());
    const std::size_t slash = s.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = s.substr(0, slash);
    std::string_view path = s.substr(slash + 1);
    // The first path component; a query or fragment ends it.
    path = path.substr(0, path.find_first_of("/?#"));
    DeepLink::Action action;
    if (text::equalsIgnoringCase(host, "frame"))
        action = DeepLink::Action::openInTimeline;
    else if (text::equalsIgnoringCase(host, "pin"))
        action = DeepLink::Action::pinToDesktop;
    else
        return std::nullopt;
    if (auto id = positiveID(path)) return DeepLink{*id, action};
    return std::nullopt;
}

}  // namespace tavorin::app
