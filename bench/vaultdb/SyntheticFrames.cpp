#include "vaultdb/SyntheticFrames.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "util/Files.h"
#include "util/ImageCodec.h"

namespace tavorin::bench {

namespace {

const std::vector<std::string> kWords = {
    "the", "of", "and", "to", "in", "is", "for", "on", "with", "that", "this", "as", "are", "be", "by", "from",
    "at", "or", "an", "it", "we", "will", "can", "your", "all", "new", "more", "about", "which", "when", "has",
    "our", "their", "time", "data", "update", "release", "server", "client", "request", "response", "error",
    "review", "meeting", "project", "team", "design", "build", "version", "change", "issue", "report",
    "customer", "account", "invoice", "payment", "order", "delivery", "schedule", "budget", "quarter",
    "results", "analysis", "market", "product", "feature", "support", "question", "answer", "thanks",
    "please", "tomorrow", "today", "week", "morning", "afternoon", "deadline", "draft", "final", "notes",
    "summary", "agenda", "plan", "roadmap", "milestone", "test", "failed", "passed", "warning", "config",
    "network", "storage", "memory", "cache", "index", "query", "search", "result", "document", "file",
    "folder", "upload", "download", "share", "link", "comment", "reply", "forward", "attachment", "photo",
    "travel", "booking", "hotel", "flight", "train", "weather", "recipe", "kitchen", "garden", "music",
    "playlist", "article", "history", "science", "energy", "climate", "policy", "research", "study",
    "university", "library", "museum", "city", "river", "mountain", "coffee", "lunch", "dinner", "weekend",
    "holiday", "birthday", "family", "friends", "health", "doctor", "appointment", "insurance", "tax",
    "contract", "agreement", "signature", "legal", "office", "remote", "hiring", "interview", "candidate",
    "performance", "latency", "throughput", "benchmark", "deploy", "rollback", "incident", "outage",
    "monitoring", "dashboard", "metrics", "alert", "pipeline", "container", "cluster", "database",
    "migration", "schema", "backup", "restore", "encryption", "privacy", "security", "password", "login",
    "session", "token", "permission", "access", "user", "admin", "settings", "preferences", "profile",
    "notification", "message", "channel", "thread", "mention", "status", "online", "offline", "available",
    "café", "naïve", "Zürich", "München", "Straße", "résumé", "Ångström", "São", "Paulo", "Kraków"};

const std::vector<std::string> kPeople = {"Alice Martin", "Bob Chen",       "Carla Rossi",   "Daniel Weber",
                                          "Elena Petrova", "Farid Haddad",  "Grace Kim",     "Hugo Laurent",
                                          "Ines Silva",    "Jonas Berg",    "Keiko Tanaka",  "Liam O'Brien",
                                          "Maya Patel",    "Noah Fischer",  "Olga Novak",    "Pablo García"};

const std::vector<std::string> kSites = {"github.com",      "docs.python.org",   "en.wikipedia.org",
                                         "news.ycombinator.com", "stackoverflow.com", "www.bbc.co.uk",
                                         "developer.mozilla.org", "www.openstreetmap.org", "arxiv.org",
                                         "www.heise.de",    "www.lemonde.fr",    "mail.example.org"};

const std::vector<std::string> kExtensions = {".cpp", ".h", ".py", ".ts", ".md", ".json", ".rs", ".go", ".sql"};

const std::vector<std::string> kCommands = {"git status", "git log --oneline -5", "make -j8", "ls -la",
                                            "ctest --output-on-failure", "docker ps", "ssh build01",
                                            "grep -rn TODO src/", "python3 manage.py migrate", "npm test",
                                            "cargo build --release", "kubectl get pods", "htop", "df -h"};

}  // namespace

struct SyntheticFrameGenerator::App {
    enum class Kind { editor, terminal, browser, mail, chat, writer, spreadsheet, files };
    Kind kind;
    std::string appID;
    std::string name;
    int weight;
};

namespace {

const std::vector<SyntheticFrameGenerator::App>& apps();

}  // namespace

vault::FrameInsert SeedFrame::toInsert() const {
    vault::FrameInsert f;
    f.capturedAt = capturedAt;
    f.appID = appID;
    f.appName = appName;
    f.windowTitle = windowTitle;
    f.browserURL = browserURL;
    f.ocrText = ocrText;
    f.tablesMarkdown = tablesMarkdown;
    f.ocrBoxes = ocrBoxes;
    f.image = image ? &*image : nullptr;
    return f;
}

void SeedFrame::loadImageFile() {
    if (!imageFile || image) return;
    auto bytes = files::readFile(*imageFile, 256u << 20);
    if (!bytes) throw std::runtime_error("cannot read image " + imageFile->string());
    auto decoded = decodeImage(*bytes);
    if (!decoded) throw std::runtime_error("image " + imageFile->string() + " is not a readable PNG or JPEG");
    image = std::move(*decoded);
}

SyntheticFrameGenerator::SyntheticFrameGenerator(std::uint64_t seed, double endTime, int days)
    : rng_(seed), endTime_(endTime), days_(std::max(1, days)) {}

const std::string& SyntheticFrameGenerator::pick(const std::vector<std::string>& list) {
    return list[static_cast<std::size_t>(rng_() % list.size())];
}

int SyntheticFrameGenerator::between(int low, int high) {
    return low + static_cast<int>(rng_() % static_cast<std::uint64_t>(high - low + 1));
}

std::string SyntheticFrameGenerator::words(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        if (i) out += ' ';
        out += pick(kWords);
    }
    return out;
}

std::string SyntheticFrameGenerator::sentence() {
    std::string s = words(between(5, 16));
    s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s + (between(0, 5) == 0 ? "?" : ".");
}

std::string SyntheticFrameGenerator::identifier() {
    std::string id = pick(kWords);
    for (int i = between(0, 2); i > 0; --i) {
        std::string part = pick(kWords);
        part[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(part[0])));
        id += part;
    }
    return id;
}

std::string SyntheticFrameGenerator::fileName() {
    return pick(kWords) + "_" + pick(kWords) + pick(kExtensions);
}

std::string SyntheticFrameGenerator::person() { return pick(kPeople); }

namespace {

const std::vector<SyntheticFrameGenerator::App>& apps() {
    using Kind = SyntheticFrameGenerator::App::Kind;
    static const std::vector<SyntheticFrameGenerator::App> list = {
        {Kind::editor, "code", "Visual Studio Code", 22},
        {Kind::terminal, "org.gnome.Terminal", "Terminal", 16},
        {Kind::browser, "firefox", "Firefox", 24},
        {Kind::browser, "chromium", "Chromium", 8},
        {Kind::mail, "org.mozilla.Thunderbird", "Thunderbird", 8},
        {Kind::chat, "com.slack.Slack", "Slack", 10},
        {Kind::writer, "libreoffice-writer", "LibreOffice Writer", 5},
        {Kind::spreadsheet, "libreoffice-calc", "LibreOffice Calc", 4},
        {Kind::files, "org.gnome.Nautilus", "Files", 3},
    };
    return list;
}

std::string twoDigits(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

}  // namespace

SeedFrame SyntheticFrameGenerator::makeFrame(const App& app, double capturedAt) {
    using Kind = App::Kind;
    SeedFrame f;
    f.capturedAt = capturedAt;
    f.appID = app.appID;
    f.appName = app.name;
    std::vector<std::string> lines;
    switch (app.kind) {
        case Kind::editor: {
            const std::string project = pick(kWords) + "-" + pick(kWords);
            const std::string file = fileName();
            f.windowTitle = file + " - " + project + " - Visual Studio Code";
            lines.push_back("EXPLORER");
            for (int i = between(5, 10); i > 0; --i) lines.push_back("  " + fileName());
            for (int i = between(25, 45); i > 0; --i) {
                switch (between(0, 5)) {
                    case 0:
                        lines.push_back("// " + sentence());
                        break;
                    case 1:
                        lines.push_back("auto " + identifier() + " = " + identifier() + "(" + identifier() + ", " +
                                        std::to_string(between(0, 4096)) + ");");
                        break;
                    case 2:
                        lines.push_back("if (" + identifier() + " > " + std::to_string(between(1, 99)) + ") {");
                        break;
                    case 3:
                        lines.push_back("    return " + identifier() + "." + identifier() + "();");
                        break;
                    case 4:
                        lines.push_back("void " + identifier() + "(const std::string& " + identifier() + ") {");
                        break;
                    default:
                        lines.push_back("}");
                }
            }
            lines.push_back("Ln " + std::to_string(between(1, 900)) + ", Col " + std::to_string(between(1, 80)) +
                            "  Spaces: 4  UTF-8  LF  C++");
            break;
        }
        case Kind::terminal: {
            const std::string dir = "~/src/" + pick(kWords);
            f.windowTitle = "dev@workstation: " + dir;
            for (int i = between(4, 8); i > 0; --i) {
                lines.push_back("dev@workstation:" + dir + "$ " + pick(kCommands));
                for (int j = between(2, 7); j > 0; --j) {
                    switch (between(0, 3)) {
                        case 0:
                            lines.push_back("[" + std::to_string(between(1, 99)) + "%] Building CXX object src/" +
                                            fileName() + ".o");
                            break;
                        case 1:
                            lines.push_back("-rw-r--r-- 1 dev dev " + std::to_string(between(100, 99999)) + " " +
                                            fileName());
                            break;
                        case 2:
                            lines.push_back("modified:   src/" + fileName());
                            break;
                        default:
                            lines.push_back(sentence());
                    }
                }
            }
            // Now and then a secret on screen, as it happens in real terminals.
            if (between(0, 40) == 0) lines.push_back("export OPENAI_API_KEY=sk-" + identifier() + "x9Qw81Lm2Zp7");
            break;
        }
        case Kind::browser: {
            const std::string site = pick(kSites);
            std::string title = sentence();
            title.pop_back();
            f.windowTitle = title + (app.appID == "firefox" ? " — Mozilla Firefox" : " - Chromium");
            f.browserURL = "https://" + site + "/" + pick(kWords) + "/" + pick(kWords) + "-" + pick(kWords) +
                           "?id=" + std::to_string(between(1000, 999999));
            lines.push_back(site);
            lines.push_back("Home  News  Docs  Community  Sign in");
            lines.push_back(title);
            for (int i = between(6, 14); i > 0; --i) {
                std::string paragraph;
                for (int s = between(1, 3); s > 0; --s) paragraph += sentence() + " ";
                lines.push_back(paragraph);
            }
            break;
        }
        case Kind::mail: {
            const std::string subject = words(between(3, 7));
            f.windowTitle = subject + " - Inbox - Thunderbird";
            for (int i = between(6, 12); i > 0; --i)
                lines.push_back(person() + "   " + words(between(3, 6)) + "   " + twoDigits(between(7, 18)) + ":" +
                                twoDigits(between(0, 59)));
            lines.push_back("From: " + person());
            lines.push_back("Subject: " + subject);
            for (int i = between(4, 10); i > 0; --i) lines.push_back(sentence() + " " + sentence());
            break;
        }
        case Kind::chat: {
            const std::string channel = "#" + pick(kWords) + "-" + pick(kWords);
            f.windowTitle = channel + " - Slack";
            for (int i = between(4, 8); i > 0; --i) lines.push_back("# " + pick(kWords) + "-" + pick(kWords));
            for (int i = between(8, 16); i > 0; --i)
                lines.push_back(person() + "  " + std::to_string(between(1, 12)) + ":" + twoDigits(between(0, 59)) +
                                " PM  " + sentence());
            break;
        }
        case Kind::writer: {
            const std::string doc = pick(kWords) + "_" + pick(kWords) + ".odt";
            f.windowTitle = doc + " - LibreOffice Writer";
            for (int i = between(8, 14); i > 0; --i) {
                std::string paragraph;
                for (int s = between(2, 4); s > 0; --s) paragraph += sentence() + " ";
                lines.push_back(paragraph);
            }
            break;
        }
        case Kind::spreadsheet: {
            const std::string sheet = pick(kWords) + "_" + std::to_string(between(2019, 2026)) + ".ods";
            f.windowTitle = sheet + " - LibreOffice Calc";
            std::string table = "| Item | Quarter | Amount |\n| --- | --- | --- |\n";
            for (int i = between(8, 20); i > 0; --i) {
                const std::string row = pick(kWords) + " | Q" + std::to_string(between(1, 4)) + " | " +
                                        std::to_string(between(10, 99999)) + "." + twoDigits(between(0, 99));
                lines.push_back(row);
                table += "| " + row + " |\n";
            }
            f.tablesMarkdown = table;
            break;
        }
        case Kind::files: {
            const std::string folder = pick(kWords);
            f.windowTitle = folder + " - Files";
            for (int i = between(10, 30); i > 0; --i)
                lines.push_back(fileName() + "   " + std::to_string(between(1, 999)) + " kB   " +
                                twoDigits(between(1, 28)) + "." + twoDigits(between(1, 12)) + ".2025");
            break;
        }
    }
    // A line box per recognised line, stacked down the frame.
    const double lineHeight = 1.0 / std::max<std::size_t>(lines.size() + 1, 40);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        f.ocrText += lines[i];
        f.ocrText += '\n';
        f.ocrBoxes.push_back({lines[i], 0.02, lineHeight * static_cast<double>(i), 0.9, lineHeight * 0.8});
    }
    return f;
}

Image SyntheticFrameGenerator::picture(const App& app, int width, int height) {
    Image image = Image::make(width, height);
    const auto hue = static_cast<std::uint8_t>(std::hash<std::string>{}(app.appID) & 0xff);
    image.fillRect(0, 0, width, height, 245, 245, 245);
    image.fillRect(0, 0, width, height / 20, hue, 80, 120);
    image.fillRect(0, height / 20, width / 5, height, 40, 40, static_cast<std::uint8_t>(hue / 2));
    // Rows of "text": short dark bars of varying length, as lines of small print look from afar.
    for (int y = height / 20 + 8; y < height - 12; y += 14) {
        int x = width / 5 + 12;
        while (x < width - 40) {
            const int w = between(12, 70);
            image.fillRect(x, y, std::min(w, width - 20 - x), 8, 30, 30, 30);
            x += w + between(5, 9);
            if (between(0, 9) == 0) break;
        }
    }
    return image;
}

std::vector<SeedFrame> SyntheticFrameGenerator::make(int count, bool withImages, int imageWidth, int imageHeight) {
    std::vector<SeedFrame> frames;
    if (count <= 0) return frames;
    frames.reserve(static_cast<std::size_t>(count));
    start(count, withImages, imageWidth, imageHeight);
    while (auto frame = next()) frames.push_back(std::move(*frame));
    return frames;
}

const SyntheticFrameGenerator::App& SyntheticFrameGenerator::chooseApp() {
    int totalWeight = 0;
    for (const App& app : apps()) totalWeight += app.weight;
    int r = between(0, totalWeight - 1);
    for (const App& app : apps()) {
        if (r < app.weight) return app;
        r -= app.weight;
    }
    return apps().front();
}

void SyntheticFrameGenerator::start(int count, bool withImages, int imageWidth, int imageHeight) {
    run_ = Run{};
    run_.count = std::max(count, 0);
    run_.withImages = withImages;
    run_.imageWidth = imageWidth;
    run_.imageHeight = imageHeight;
    if (run_.count == 0) return;
    run_.firstDay = std::floor(endTime_ / 86400.0) - (days_ - 1);
    run_.perDay = std::max(1, (run_.count + days_ - 1) / days_);
    run_.app = &chooseApp();
}

std::optional<SeedFrame> SyntheticFrameGenerator::next() {
    while (run_.produced < run_.count) {
        if (!run_.dayStarted) {
            if (run_.day >= days_) return std::nullopt;
            // A busy day may run past midnight; times only ever go forward.
            run_.t = std::max(run_.t, (run_.firstDay + run_.day) * 86400.0 + 8 * 3600 + between(0, 3600));
            run_.dayStarted = true;
            run_.frameOfDay = 0;
        }
        if (run_.frameOfDay >= run_.perDay) {
            ++run_.day;
            run_.dayStarted = false;
            continue;
        }
        if (run_.leftInSession-- <= 0) {
            run_.app = &chooseApp();
            run_.leftInSession = between(5, 60);
            run_.t += between(5, 600);  // a pause between sessions
        }
        run_.t += between(2, 15) + static_cast<double>(between(0, 999)) / 1000.0;
        SeedFrame frame = makeFrame(*run_.app, run_.t);
        // Some screens come back unchanged (a window revisited): same texts, one shared document.
        if (between(0, 11) == 0 && run_.previous && run_.previous->appID == frame.appID) {
            frame.windowTitle = run_.previous->windowTitle;
            frame.browserURL = run_.previous->browserURL;
            frame.ocrText = run_.previous->ocrText;
            frame.tablesMarkdown = run_.previous->tablesMarkdown;
            frame.ocrBoxes = run_.previous->ocrBoxes;
        }
        // The next frame may repeat these texts; the picture is never kept beyond its own frame.
        run_.previous = frame;
        if (run_.withImages) frame.image = picture(*run_.app, run_.imageWidth, run_.imageHeight);
        ++run_.frameOfDay;
        ++run_.produced;
        return frame;
    }
    return std::nullopt;
}

}  // namespace tavorin::bench
