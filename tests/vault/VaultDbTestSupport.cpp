#include "vault/VaultDbTestSupport.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "util/Bytes.h"

namespace tavorin::testing {

Bytes fixedKeyBytes(std::uint8_t fill) {
    Bytes key(32);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(fill + i);
    return key;
}

std::shared_ptr<vault::VaultDatabase> openVault(const fs::path& databasePath, vault::VaultKeyProvider& keys,
                                                vault::VaultDatabase::OpenMode mode,
                                                vault::VaultDatabase::IndexBuild build) {
    return vault::VaultDatabase::open(databasePath, std::nullopt, mode, keys, false, build);
}

Image testPicture(int width, int height, int variant) {
    Image image = Image::make(width, height);
    image.fillRect(0, 0, width, height, 200, 180, 40);
    const int bar = std::max(1, width / 8);
    image.fillRect((variant * bar) % std::max(1, width - bar), 0, bar, height, 20, 30, 220);
    return image;
}

vault::FrameInsert textFrame(double capturedAt, std::string appName, std::string windowTitle,
                             std::string ocrText) {
    vault::FrameInsert frame;
    frame.capturedAt = capturedAt;
    frame.appID = "org.example." + appName;
    frame.appName = std::move(appName);
    frame.windowTitle = std::move(windowTitle);
    frame.ocrText = std::move(ocrText);
    return frame;
}

RawDatabase::RawDatabase(const fs::path& path, bool writable) {
    const int flags = writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : "open failed";
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw std::runtime_error(message);
    }
    sqlite3_busy_timeout(db_, 3000);
}

RawDatabase::~RawDatabase() {
    sqlite3_close_v2(db_);
}

void RawDatabase::execute(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : "error";
        sqlite3_free(message);
        throw std::runtime_error(text);
    }
}

std::vector<std::vector<std::string>> RawDatabase::rows(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db_));
    std::vector<std::vector<std::string>> out;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            switch (sqlite3_column_type(st, i)) {
                case SQLITE_NULL:
                    row.emplace_back("NULL");
                    break;
                case SQLITE_BLOB: {
                    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, i));
                    row.push_back(toHex(ByteView(p, static_cast<std::size_t>(sqlite3_column_bytes(st, i)))));
                    break;
                }
                default:
                    row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                                     static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
            }
        }
        out.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    return out;
}

std::int64_t RawDatabase::scalarInt(const std::string& sql) {
    return std::stoll(rows(sql).at(0).at(0));
}
std::string RawDatabase::scalarText(const std::string& sql) {
    return rows(sql).at(0).at(0);
}

Bytes fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fileContains(const fs::path& path, std::string_view needle) {
    const Bytes bytes = fileBytes(path);
    return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
}

}  // namespace tavorin::testing
