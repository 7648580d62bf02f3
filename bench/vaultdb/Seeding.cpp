#include "vaultdb/Seeding.h"

#include <charconv>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <unordered_set>

#include "util/Files.h"
#include "util/ImageCodec.h"
#include "util/Json.h"

namespace tavorin::bench {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool readDigits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
    if (pos + count > text.size()) return false;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    out = value;
    return true;
}

std::optional<double> parseSecondsText(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<std::string> optionalText(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw SeedInputError(std::string("\"") + key + "\" must be a text or null");
    return it->get<std::string>();
}

std::string requiredText(const Json& object, const char* key) {
    auto value = optionalText(object, key);
    if (!value) throw SeedInputError(std::string("\"") + key + "\" is missing");
    return *value;
}

}  // namespace

std::optional<double> parseISO8601(std::string_view text) {
    std::size_t pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!readDigits(text, pos, 4, year) || pos >= text.size() || text[pos++] != '-' ||
        !readDigits(text, pos, 2, month) || pos >= text.size() || text[pos++] != '-' ||
        !readDigits(text, pos, 2, day))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    double fraction = 0;
    int offsetSeconds = 0;
    if (pos < text.size()) {
        if (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ') return std::nullopt;
        ++pos;
        if (!readDigits(text, pos, 2, hour) || pos >= text.size() || text[pos++] != ':' ||
            !readDigits(text, pos, 2, minute))
            return std::nullopt;
        if (pos < text.size() && text[pos] == ':') {
            ++pos;
            if (!readDigits(text, pos, 2, second)) return std::nullopt;
            if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
                const std::size_t start = ++pos;
                while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
                if (pos == start) return std::nullopt;
                fraction = std::stod("0." + std::string(text.substr(start, pos - start)));
            }
        }
        if (hour > 24 || minute > 59 || second > 60) return std::nullopt;
        if (pos < text.size()) {
            const char zone = text[pos++];
            if (zone == 'Z' || zone == 'z') {
                // UTC
            } else if (zone == '+' || zone == '-') {
                int oh = 0, om = 0;
                if (!readDigits(text, pos, 2, oh)) return std::nullopt;
                if (pos < text.size() && text[pos] == ':') ++pos;
                if (pos < text.size() && !readDigits(text, pos, 2, om)) return std::nullopt;
                if (oh > 23 || om > 59) return std::nullopt;
                offsetSeconds = (zone == '+' ? 1 : -1) * (oh * 3600 + om * 60);
            } else {
                return std::nullopt;
            }
        }
        if (pos != text.size()) return std::nullopt;
    }
    const std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    return static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds) + fraction;
}

std::vector<SeedFrame> readJsonLinesFrames(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) throw SeedInputError("cannot read " + file.string());
    const std::filesystem::path base = file.parent_path();
    std::vector<SeedFrame> frames;
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        try {
            const Json object = parseJson(line);
            if (object.is_discarded() || !object.is_object()) throw SeedInputError("not a JSON object");
            SeedFrame frame;
            auto at = object.find("capturedAt");
            if (at == object.end()) throw SeedInputError("\"capturedAt\" is missing");
            std::optional<double> seconds;
            if (at->is_number()) {
                seconds = at->get<double>();
            } else if (at->is_string()) {
                const std::string value = at->get<std::string>();
                seconds = parseISO8601(value);
                if (!seconds) seconds = parseSecondsText(value);
            }
            if (!seconds || !std::isfinite(*seconds))
                throw SeedInputError("\"capturedAt\" is neither ISO 8601 nor seconds since 1970");
            frame.capturedAt = *seconds;
            frame.appID = requiredText(object, "appBundleID");
            frame.appName = requiredText(object, "appName");
            frame.windowTitle = optionalText(object, "windowTitle").value_or("");
            frame.browserURL = optionalText(object, "browserURL");
            frame.ocrText = optionalText(object, "ocrText").value_or("");
            frame.tablesMarkdown = optionalText(object, "tablesMarkdown");
            if (auto imagePath = optionalText(object, "image")) {
                std::filesystem::path path(*imagePath);
                if (path.is_relative()) path = base / path;
                // Checked now, so that a bad line is refused before anything is stored, and read again
                // when its frame is stored: the pictures of a long file are never all in memory at once.
                frame.imageFile = path;
                try {
                    frame.loadImageFile();
                } catch (const std::runtime_error& e) {
                    throw SeedInputError(e.what());
                }
                frame.image.reset();
            }
            frames.push_back(std::move(frame));
        } catch (const SeedInputError& e) {
            throw SeedInputError(file.string() + ", line " + std::to_string(lineNumber) + ": " + e.what());
        }
    }
    return frames;
}

SeedReport seedFrames(vault::VaultDatabase& db, const std::function<std::optional<SeedFrame>()>& nextFrame,
                      const std::function<void(int)>& progress, std::optional<std::int64_t> untilDocument,
                      std::size_t batchFrames) {
    // A batch is one transaction: large enough that commits cost nothing beside the frames, small enough
    // to keep its texts in memory. Pictures are decoded images of several MB each: only a few a batch.
    constexpr int kBatchPictures = 8;
    const auto start = std::chrono::steady_clock::now();
    SeedReport report;
    std::unordered_set<std::int64_t> documents;
    std::int64_t newestDocument = 0;
    std::vector<SeedFrame> batch;
    std::vector<vault::FrameInsert> inserts;
    for (bool more = true; more;) {
        std::size_t room = std::max<std::size_t>(batchFrames, 1);
        if (untilDocument) {
            if (newestDocument >= *untilDocument) break;
            // Each frame adds at most one document: a batch no longer than what is missing cannot go past
            // the wanted one, and when it reaches it, its last frame is the one that stored it.
            room = std::min<std::size_t>(room, static_cast<std::size_t>(*untilDocument - newestDocument));
        }
        batch.clear();
        int pictures = 0;
        while (batch.size() < room && pictures < kBatchPictures) {
            std::optional<SeedFrame> frame = nextFrame();
            if (!frame) {
                more = false;
                break;
            }
            frame->loadImageFile();
            if (frame->image) ++pictures;
            batch.push_back(std::move(*frame));
        }
        if (batch.empty()) break;
        inserts.clear();
        for (const SeedFrame& frame : batch) inserts.push_back(frame.toInsert());
        const int before = report.frames;
        for (const vault::FrameRecord& stored : db.insertFrames(inserts)) {
            documents.insert(stored.documentID);
            newestDocument = std::max(newestDocument, stored.documentID);
            ++report.frames;
        }
        if (progress && report.frames / 1000 > before / 1000) progress(report.frames);
    }
    report.distinctDocuments = static_cast<int>(documents.size());
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return report;
}

SeedReport seedFrames(vault::VaultDatabase& db, const std::vector<SeedFrame>& frames,
                      const std::function<void(int)>& progress) {
    std::size_t next = 0;
    return seedFrames(
        db,
        [&]() -> std::optional<SeedFrame> {
            if (next >= frames.size()) return std::nullopt;
            return frames[next++];
        },
        progress);
}

}  // namespace tavorin::bench
