#include "recall/SearchableIndex.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <limits>
#include <system_error>

#include "util/FailureLog.h"
#include "util/Files.h"
#include "util/Text.h"
#include "vault/Sqlite.h"
#include "vault/VaultKeyProvider.h"
#include "vault/VaultLayout.h"

namespace tavorin::recall {

namespace fs = std::filesystem;
using vault::SymmetricKey;
using vault::VaultCrypto;

namespace {

constexpr std::uint8_t kItemFormat = 1;
constexpr std::string_view kFileFormat = "1";
constexpr std::size_t kSaltSize = 16;
// A known value sealed under the item key: tells at open whether the master key is the file's.
constexpr std::string_view kKeyCheckPlaintext = "tavorin desktop search key check";
constexpr std::string_view kKeyCheckAssociatedData = "key-check";
// Stored items are opened and folded this many at a time outside the lock, then added under it, so that
// searches during the load wait for one batch at most.
constexpr std::size_t kLoadBatch = 256;
// How many word lists a search walks between two looks at the clock.
constexpr std::size_t kDeadlineStride = 1 << 14;
// Removed items leave their slots in the word lists; they are swept out once they outnumber the rest.
constexpr std::size_t kCompactionFloor = 1024;

const char* const kSchema =
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = NORMAL;"
    "PRAGMA temp_store = MEMORY;"
    "CREATE TABLE IF NOT EXISTS index_meta (key TEXT PRIMARY KEY, value BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS items ("
    "  seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  identifier TEXT NOT NULL UNIQUE,"
    "  sealed BLOB NOT NULL);";

void restrictFiles(const fs::path& path) {
    for (const fs::path& p : vault::VaultLayout::sqliteFiles(path)) files::restrictToOwner(p);
}

SearchableIndexError openError(const std::string& what) {
    return SearchableIndexError(SearchableIndexError::Kind::openFailed, "Unable to open the search index: " + what);
}

SearchableIndexError storageError(sqlite3* db) {
    return SearchableIndexError(SearchableIndexError::Kind::storageFailed,
                                std::string("Unable to write the search index: ") + sqlite3_errmsg(db));
}

ByteView viewOf(std::string_view text) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::optional<Bytes> metaValue(sqlite3* db, std::string_view key) {
    vault::sql::Statement st(db, "SELECT value FROM index_meta WHERE key = ?;");
    st.bindText(1, key);
    if (st.step() != SQLITE_ROW) return std::nullopt;
    return st.blobAt(0).value_or(Bytes());
}

void setMetaValue(sqlite3* db, std::string_view key, ByteView value) {
    vault::sql::Statement st(db, "INSERT OR REPLACE INTO index_meta (key, value) VALUES (?, ?);");
    st.bindText(1, key);
    st.bindBlob(2, value);
    st.stepDone();
}

std::optional<SearchableItem> openSealedItem(std::string_view identifier, ByteView sealed, const SymmetricKey& key) {
    try {
        Bytes plain = VaultCrypto::open(sealed, key, viewOf(identifier));
        auto item = SearchableIndex::decodeItem(identifier, plain);
        secureZero(plain.data(), plain.size());
        return item;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// ---- Folding ----

bool isWordCharacter(UChar32 c) {
    const int8_t type = u_charType(c);
    switch (type) {
        case U_UPPERCASE_LETTER:
        case U_LOWERCASE_LETTER:
        case U_TITLECASE_LETTER:
        case U_MODIFIER_LETTER:
        case U_OTHER_LETTER:
        case U_NON_SPACING_MARK:
        case U_ENCLOSING_MARK:
        case U_COMBINING_SPACING_MARK:
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
            return true;
        default:
            return false;
    }
}

bool isMark(UChar32 c) {
    const int8_t type = u_charType(c);
    return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK;
}

// Scripts written without spaces between words: each character is a word of its own, so that a search
// for a few of them finds text where they stand inside a longer run.
bool standsAlone(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_IDEOGRAPHIC)) return true;
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(c, &status);
    return U_SUCCESS(status) && (script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA);
}

const UNormalizer2* nfd() {
    static const UNormalizer2* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const UNormalizer2* n = unorm2_getNFDInstance(&status);
        return U_SUCCESS(status) ? n : nullptr;
    }();
    return instance;
}

class WordBuilder {
  public:
    explicit WordBuilder(std::vector<std::string>& out) : out_(out) {}

    void appendFolded(UChar32 c) {
        const UChar32 folded = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        char buffer[U8_MAX_LENGTH];
        std::int32_t length = 0;
        UBool error = false;
        U8_APPEND(buffer, length, U8_MAX_LENGTH, folded, error);
        if (error) return;
        append(buffer, static_cast<std::size_t>(length));
    }

    void appendASCII(char c) { append(&c, 1); }

    // A letter, mark or digit beyond ASCII: decomposed, its marks dropped, case-folded.
    void appendNonASCII(UChar32 c) {
        const bool hangulSyllable = c >= 0xAC00 && c <= 0xD7A3;  // kept whole: its jamo are no diacritics
        UChar decomposition[32];
        UErrorCode status = U_ZERO_ERROR;
        const std::int32_t length =
            (nfd() && !hangulSyllable) ? unorm2_getDecomposition(nfd(), c, decomposition, 32, &status) : -1;
        if (length <= 0 || U_FAILURE(status)) {
            if (!isMark(c)) appendFolded(c);
            return;
        }
        for (std::int32_t i = 0; i < length;) {
            UChar32 part;
            U16_NEXT(decomposition, i, length, part);
            if (!isMark(part)) appendFolded(part);
        }
    }

    void finish() {
        if (!word_.empty()) out_.push_back(std::move(word_));
        word_.clear();
        full_ = false;
    }

  private:
    // Once a character does not fit, the word is cut there: what is kept stays a prefix of the word.
    void append(const char* bytes, std::size_t length) {
        if (full_ || word_.size() + length > SearchableIndex::maxWordBytes) {
            full_ = true;
            return;
        }
        word_.append(bytes, length);
    }

    std::vector<std::string>& out_;
    std::string word_;
    bool full_ = false;
};

// ---- Bit sets over slots ----

using Bits = std::vector<std::uint64_t>;

void setBit(Bits& bits, std::uint32_t slot) {
    bits[slot >> 6] |= std::uint64_t(1) << (slot & 63);
}

bool testBit(const Bits& bits, std::uint32_t slot) {
    return (bits[slot >> 6] >> (slot & 63)) & 1;
}

}  // namespace

// ---- Opening and closing ----

std::shared_ptr<SearchableIndex> SearchableIndex::open(const fs::path& directory, const SymmetricKey& masterKey) {
    try {
        files::ensureOwnerOnlyDirectory(directory);
    } catch (const std::system_error& e) {
        throw openError(e.what());
    }
    const fs::path path = directory / fileName;
    // Created owner-only before SQLite sees it; SQLite gives its -wal and -shm files the same mode. A
    // symbolic link in its place is refused rather than followed.
    {
        files::FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) throw openError(std::string("cannot create ") + path.filename().string() + ": " +
                                 std::generic_category().message(errno));
    }
    restrictFiles(path);

    vault::sql::Connection connection;
    try {
        connection = vault::sql::openWaitingForLocks(path.string(), {.flags = SQLITE_OPEN_READWRITE}, "out of memory");
    } catch (const vault::VaultDatabaseError& e) {
        throw openError(e.message());
    }
    sqlite3* db = connection.get();

    Bytes salt;
    std::optional<Bytes> check;
    try {
        vault::sql::executeScript(db, kSchema);
        restrictFiles(path);
        {
            vault::sql::Transaction transaction(db, vault::sql::Transaction::Kind::immediate);
            const auto format = metaValue(db, "format");
            auto storedSalt = metaValue(db, "salt");
            if (format && stringOf(*format) != kFileFormat)
                throw openError("unknown format of " + path.filename().string());
            if (!storedSalt) {
                salt = VaultCrypto::randomBytes(kSaltSize);
                const SymmetricKey key = VaultCrypto::deriveSubkey(masterKey, salt, viewOf(keyInfoLabel));
                setMetaValue(db, "format", viewOf(kFileFormat));
                setMetaValue(db, "salt", salt);
                setMetaValue(db, "check", VaultCrypto::seal(viewOf(kKeyCheckPlaintext), key,
                                                            viewOf(kKeyCheckAssociatedData)));
            } else {
                salt = std::move(*storedSalt);
            }
            check = metaValue(db, "check");
            transaction.commit();
        }
    } catch (const SearchableIndexError&) {
        throw;
    } catch (const std::exception& e) {
        throw openError(e.what());
    }

    SymmetricKey key = VaultCrypto::deriveSubkey(masterKey, salt, viewOf(keyInfoLabel));
    bool keyOpens = false;
    if (check) {
        try {
            keyOpens = stringOf(VaultCrypto::open(*check, key, viewOf(kKeyCheckAssociatedData))) ==
                       kKeyCheckPlaintext;
        } catch (const std::exception&) {
        }
    }
    if (!keyOpens)
        throw SearchableIndexError(SearchableIndexError::Kind::wrongKey,
                                   "The search index was written under another master key.");

    auto index = std::make_shared<SearchableIndex>(PrivateTag{}, path, std::move(key), std::move(connection));
    SearchableIndex* raw = index.get();
    index->loader_ = std::jthread([raw](std::stop_token stop) { raw->loadStoredItems(stop); });
    return index;
}

std::shared_ptr<SearchableIndex> SearchableIndex::openForVault(const fs::path& vaultDirectory,
                                                               vault::VaultKeyProvider& keyProvider) noexcept {
    try {
        const std::optional<SymmetricKey> masterKey = keyProvider.loadExistingMasterKey();
        if (!masterKey) return nullptr;
        return open(vaultDirectory, *masterKey);
    } catch (...) {
        // The desktop's search goes without the vault's items: said, as nothing else shows it.
        logFailure("desktop search: the vault's index could not be opened", describeException(std::current_exception()));
        return nullptr;
    }
}

SearchableIndex::SearchableIndex(PrivateTag, fs::path path, SymmetricKey itemKey, vault::sql::Connection db)
    : path_(std::move(path)), itemKey_(std::move(itemKey)), db_(std::move(db)) {}

SearchableIndex::~SearchableIndex() {
    if (loader_.joinable()) {
        loader_.request_stop();
        loader_.join();
    }
}

// ---- Loading what earlier runs stored ----

void SearchableIndex::loadStoredItems(std::stop_token stop) {
    struct Loaded {
        std::string identifier;
        std::vector<std::string> words;
        bool opened = false;
    };
    auto finish = [this] {
        std::lock_guard lock(mutex_);
        loaded_ = true;
        loadedCondition_.notify_all();
    };

    std::optional<vault::sql::Connection> connection =
        vault::sql::tryOpenWaitingForLocks(path_.string(), {.flags = SQLITE_OPEN_READONLY});
    if (!connection) return finish();
    sqlite3* reader = connection->get();

    try {
        // One read transaction: the count and the rows agree. Single-item changes of this process wait for
        // the load; removing everything sets loaded_, which ends it at the next batch.
        vault::sql::Transaction transaction(reader);
        std::size_t total = 0;
        {
            vault::sql::Statement count(reader, "SELECT count(*) FROM items;");
            if (count.step() == SQLITE_ROW) total = static_cast<std::size_t>(count.int64At(0));
        }
        {
            std::lock_guard lock(mutex_);
            if (loaded_) total = 0;  // everything was removed meanwhile: nothing to load
            else identifiers_.assign(total, std::string());
        }
        // Newest first: the slots are handed out from the top down, so that searches during the load find
        // the recent items first.
        vault::sql::Statement rows(reader, "SELECT identifier, sealed FROM items ORDER BY seq DESC;");
        std::size_t next = 0;
        bool more = true;
        std::vector<Loaded> batch;
        while (more && next < total && !stop.stop_requested()) {
            batch.clear();
            while (batch.size() < kLoadBatch && next + batch.size() < total) {
                if (rows.step() != SQLITE_ROW) {
                    more = false;
                    break;
                }
                Loaded loaded;
                loaded.identifier = rows.textAt(0);
                if (auto sealed = rows.blobAt(1)) {
                    if (auto item = openSealedItem(loaded.identifier, *sealed, itemKey_)) {
                        loaded.words = wordsOfItem(*item);
                        loaded.opened = true;
                    }
                }
                batch.push_back(std::move(loaded));
            }
            std::lock_guard lock(mutex_);
            if (loaded_) break;  // everything was removed meanwhile: nothing of the old items may come back
            for (Loaded& loaded : batch) {
                const Slot slot = static_cast<Slot>(total - 1 - next++);
                // A value that no longer opens stays on disk untouched (removing every item clears it) but
                // is never offered to a search. Identifiers are unique in the table, so each comes once.
                if (!loaded.opened) continue;
                identifiers_[slot] = loaded.identifier;
                slotOf_.emplace(std::move(loaded.identifier), slot);
                ++liveCount_;
                addWordsLocked(slot, loaded.words);
            }
        }
        transaction.commit();
    } catch (const std::exception&) {
        // What was loaded stays searchable; the rest is still on disk for the next run.
    }
    finish();
}

void SearchableIndex::waitUntilLoadedLocked(std::unique_lock<std::timed_mutex>& lock) const {
    loadedCondition_.wait(lock, [this] { return loaded_; });
}

void SearchableIndex::waitUntilLoaded() const {
    std::unique_lock lock(mutex_);
    waitUntilLoadedLocked(lock);
}

std::size_t SearchableIndex::count() const {
    std::lock_guard lock(mutex_);
    return liveCount_;
}

// ---- Changes ----

void SearchableIndex::indexItem(const SearchableItem& item) {
    const std::string& identifier = item.uniqueIdentifier;
    if (identifier.empty() || identifier.size() > maxIdentifierBytes || !text::isValidUTF8(identifier))
        throw SearchableIndexError(SearchableIndexError::Kind::invalidItem,
                                   "A search item needs an identifier of 1 to 256 bytes of UTF-8.");
    Bytes plain = encodeItem(item);
    const Bytes sealed = VaultCrypto::seal(plain, itemKey_, viewOf(identifier));
    secureZero(plain.data(), plain.size());
    const std::vector<std::string> words = wordsOfItem(item);

    std::unique_lock lock(mutex_);
    waitUntilLoadedLocked(lock);
    settleOwedLocked();
    {
        // REPLACE deletes the row of the same identifier and inserts a new one with the next sequence
        // number: the item becomes the newest, on disk as in memory.
        auto st = vault::sql::Statement::tryPrepare(
            db_.get(), "INSERT OR REPLACE INTO items (identifier, sealed) VALUES (?, ?);");
        if (!st) throw storageError(db_.get());
        st->bindText(1, identifier);
        st->bindBlob(2, sealed);
        if (st->step() != SQLITE_DONE) throw storageError(db_.get());
    }
    // Stored anew: an owed removal of its earlier form must not take this one.
    std::erase(owedDeletes_, identifier);
    if (auto it = slotOf_.find(identifier); it != slotOf_.end()) removeSlotLocked(it->second);
    const Slot slot = static_cast<Slot>(identifiers_.size());
    identifiers_.push_back(identifier);
    slotOf_.emplace(identifier, slot);
    ++liveCount_;
    addWordsLocked(slot, words);
    compactIfWorthwhileLocked();
}

void SearchableIndex::deleteItem(std::string_view uniqueIdentifier) {
    std::unique_lock lock(mutex_);
    waitUntilLoadedLocked(lock);
    settleOwedLocked();
    bool written = false;
    {
        auto st = vault::sql::Statement::tryPrepare(db_.get(), "DELETE FROM items WHERE identifier = ?;");
        if (st) {
            st->bindText(1, uniqueIdentifier);
            written = st->step() == SQLITE_DONE;
        }
    }
    const auto it = slotOf_.find(std::string(uniqueIdentifier));
    const bool known = it != slotOf_.end();
    if (known) removeSlotLocked(it->second);
    compactIfWorthwhileLocked();
    if (!written) {
        // Gone from the answers now; the file's copy goes at the next change it takes.
        if (known) owedDeletes_.emplace_back(uniqueIdentifier);
        throw storageError(db_.get());
    }
}

void SearchableIndex::deleteAll() {
    // Does not wait for the load: the user asked to forget, and what is still loading is dropped with the
    // rest (the loader sees loaded_ set and adds nothing more).
    std::unique_lock lock(mutex_);
    const bool loading = !loaded_;
    const bool written = sqlite3_exec(db_.get(), "DELETE FROM items;", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (written) {
        // Nothing older is owed any more: every row is gone.
        owedDeletes_.clear();
        owedClearUpTo_.reset();
        owedRewrites_.clear();
        // Let the log's copies of the removed values go too. Not while the loader still reads: the
        // checkpoint would wait for its read to end, and the log is sealed anyway.
        if (!loading) sqlite3_wal_checkpoint_v2(db_.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    } else {
        // The user asked to forget: nothing is answered from now on, and the file forgets at the next
        // change it takes (the rows stored so far; newer ones are kept).
        owedClearUpTo_ = lastSeqLocked();
    }
    clearMemoryLocked();
    loaded_ = true;
    loadedCondition_.notify_all();
    if (!written) throw storageError(db_.get());
}

std::size_t SearchableIndex::rewriteItems(const ItemChange& change) {
    std::unique_lock lock(mutex_);
    waitUntilLoadedLocked(lock);
    settleOwedLocked();
    std::vector<KeptWords> kept;  // oldest first, as the slots are handed out
    std::size_t changed = 0;
    try {
        changed = rewriteStoredLocked(change, std::numeric_limits<std::int64_t>::max(), &kept);
    } catch (const SearchableIndexError&) {
        // The items could be read but not written (a full disk): the answers follow the change now, and
        // the file is rewritten at the next change it takes.
        if (!kept.empty()) rebuildMemoryLocked(kept);
        owedRewrites_.push_back({change, lastSeqLocked()});
        throw;
    }
    if (changed == 0) return 0;
    sqlite3_wal_checkpoint_v2(db_.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    rebuildMemoryLocked(kept);
    return changed;
}

std::size_t SearchableIndex::rewriteStoredLocked(const ItemChange& change, std::int64_t upToSeq,
                                                 std::vector<KeptWords>* kept) {
    std::vector<KeptWords> words;
    std::size_t changed = 0;
    try {
        vault::sql::Transaction transaction(db_.get(), vault::sql::Transaction::Kind::immediate);
        std::vector<std::pair<std::string, Bytes>> updates;
        {
            vault::sql::Statement rows(db_.get(), "SELECT identifier, sealed, seq FROM items ORDER BY seq ASC;");
            while (rows.step() == SQLITE_ROW) {
                std::string identifier = rows.textAt(0);
                const auto sealed = rows.blobAt(1);
                std::optional<SearchableItem> item;
                if (sealed) item = openSealedItem(identifier, *sealed, itemKey_);
                if (!item) continue;  // as at load: never offered to a search, left for removing everything
                if (rows.int64At(2) <= upToSeq) {
                    if (std::optional<SearchableItem> replaced = change(*item);
                        replaced && replaced->uniqueIdentifier == identifier && *replaced != *item) {
                        Bytes plain = encodeItem(*replaced);
                        updates.emplace_back(identifier, VaultCrypto::seal(plain, itemKey_, viewOf(identifier)));
                        secureZero(plain.data(), plain.size());
                        item = std::move(replaced);
                    }
                }
                if (kept) words.push_back({std::move(identifier), wordsOfItem(*item)});
            }
        }
        if (kept) *kept = std::move(words);
        // An update keeps the row's sequence number, so the item keeps its place among the others.
        vault::sql::Statement update(db_.get(), "UPDATE items SET sealed = ? WHERE identifier = ?;");
        for (const auto& [identifier, sealed] : updates) {
            update.reset();
            update.bindBlob(1, sealed);
            update.bindText(2, identifier);
            if (update.step() != SQLITE_DONE) throw storageError(db_.get());
        }
        transaction.commit();
        changed = updates.size();
    } catch (const SearchableIndexError&) {
        throw;
    } catch (const std::exception&) {
        throw storageError(db_.get());
    }
    return changed;
}

void SearchableIndex::rebuildMemoryLocked(std::vector<KeptWords>& kept) {
    // The words of one slot cannot be taken out of the lists one by one: the memory is built again, in
    // the same order, from the items as they are now. Items no longer live (taken out, their removal
    // owed to the file) stay out.
    std::unordered_map<std::string, Slot> live = std::move(slotOf_);
    clearMemoryLocked();
    identifiers_.reserve(kept.size());
    for (KeptWords& item : kept) {
        if (!live.contains(item.identifier)) continue;
        const Slot slot = static_cast<Slot>(identifiers_.size());
        identifiers_.push_back(item.identifier);
        slotOf_.emplace(std::move(item.identifier), slot);
        ++liveCount_;
        addWordsLocked(slot, item.words);
    }
}

std::int64_t SearchableIndex::lastSeqLocked() const {
    // A read, which a full disk still allows; when even that fails, every stored row is meant.
    auto st = vault::sql::Statement::tryPrepare(db_.get(), "SELECT max(seq) FROM items;");
    if (st && st->step() == SQLITE_ROW) return st->isNull(0) ? 0 : st->int64At(0);
    return std::numeric_limits<std::int64_t>::max();
}

void SearchableIndex::settleOwedLocked() {
    if (owedDeletes_.empty() && !owedClearUpTo_ && owedRewrites_.empty()) return;
    try {
        {
            vault::sql::Transaction transaction(db_.get(), vault::sql::Transaction::Kind::immediate);
            if (owedClearUpTo_) {
                vault::sql::Statement clear(db_.get(), "DELETE FROM items WHERE seq <= ?;");
                clear.bindInt64(1, *owedClearUpTo_);
                clear.stepDone();
            }
            vault::sql::Statement remove(db_.get(), "DELETE FROM items WHERE identifier = ?;");
            for (const std::string& identifier : owedDeletes_) {
                remove.reset();
                remove.bindText(1, identifier);
                remove.stepDone();
            }
            transaction.commit();
        }
        owedClearUpTo_.reset();
        owedDeletes_.clear();
        while (!owedRewrites_.empty()) {
            rewriteStoredLocked(owedRewrites_.front().change, owedRewrites_.front().upToSeq, nullptr);
            owedRewrites_.erase(owedRewrites_.begin());
        }
    } catch (const std::exception&) {
        return;  // still owed; tried again at the next change
    }
    // What was owed was removals of what the user took out: their copies leave the log too.
    sqlite3_wal_checkpoint_v2(db_.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

bool SearchableIndex::hasOwedChanges() const {
    std::lock_guard lock(mutex_);
    return !owedDeletes_.empty() || owedClearUpTo_ || !owedRewrites_.empty();
}

void SearchableIndex::addWordsLocked(Slot slot, const std::vector<std::string>& words) {
    for (const std::string& word : words) {
        auto [it, inserted] = postings_.try_emplace(word);
        std::vector<Slot>& slots = it->second;
        // An item's words are added one after the other, so a word it has twice finds its own slot last.
        if (slots.empty() || slots.back() != slot) slots.push_back(slot);
        if (inserted) sortedWords_.emplace(std::string_view(it->first), &slots);
    }
}

void SearchableIndex::removeSlotLocked(Slot slot) {
    std::string& identifier = identifiers_[slot];
    if (identifier.empty()) return;
    slotOf_.erase(identifier);
    identifier.clear();
    --liveCount_;
}

void SearchableIndex::compactIfWorthwhileLocked() {
    const std::size_t dead = identifiers_.size() - liveCount_;
    if (dead < kCompactionFloor || dead <= liveCount_) return;
    std::vector<Slot> renumbered(identifiers_.size(), noSlot);
    std::vector<std::string> kept;
    kept.reserve(liveCount_);
    for (Slot slot = 0; slot < identifiers_.size(); ++slot) {
        if (identifiers_[slot].empty()) continue;
        renumbered[slot] = static_cast<Slot>(kept.size());
        kept.push_back(std::move(identifiers_[slot]));
    }
    identifiers_ = std::move(kept);
    for (auto& [identifier, slot] : slotOf_) slot = renumbered[slot];
    for (auto it = postings_.begin(); it != postings_.end();) {
        std::vector<Slot>& slots = it->second;
        std::vector<Slot> live;
        for (Slot slot : slots)
            if (renumbered[slot] != noSlot) live.push_back(renumbered[slot]);
        if (live.empty()) {
            sortedWords_.erase(std::string_view(it->first));
            it = postings_.erase(it);
        } else {
            slots = std::move(live);
            ++it;
        }
    }
}

void SearchableIndex::clearMemoryLocked() {
    identifiers_.clear();
    slotOf_.clear();
    liveCount_ = 0;
    sortedWords_.clear();
    postings_.clear();
}

// ---- Searching ----

SearchableIndex::SearchResult SearchableIndex::search(const std::vector<std::string>& terms, std::size_t limit,
                                                      Clock::time_point deadline,
                                                      const std::vector<std::string>* within) const {
    std::vector<std::string> words;
    for (const std::string& term : terms) {
        for (std::string& word : foldedWords(term)) words.push_back(std::move(word));
    }
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    if (words.empty() || limit == 0) return {};

    std::unique_lock lock(mutex_, deadline);
    if (!lock.owns_lock()) return {{}, false};

    const std::size_t slotCount = identifiers_.size();
    Bits matching((slotCount + 63) / 64, ~std::uint64_t(0));
    Bits wordBits(matching.size());
    std::size_t walked = 0;
    for (const std::string& word : words) {
        if (Clock::now() >= deadline) return {{}, false};
        std::fill(wordBits.begin(), wordBits.end(), 0);
        bool any = false;
        for (auto it = sortedWords_.lower_bound(word);
             it != sortedWords_.end() && it->first.substr(0, word.size()) == word; ++it) {
            for (Slot slot : *it->second) setBit(wordBits, slot);
            any = true;
            walked += it->second->size() + 1;
            if (walked >= kDeadlineStride) {
                walked = 0;
                if (Clock::now() >= deadline) return {{}, false};
            }
        }
        if (!any) return {};
        for (std::size_t i = 0; i < matching.size(); ++i) matching[i] &= wordBits[i];
    }

    SearchResult result;
    if (within) {
        std::vector<Slot> slots;
        for (const std::string& identifier : *within) {
            auto it = slotOf_.find(identifier);
            if (it != slotOf_.end() && testBit(matching, it->second)) slots.push_back(it->second);
        }
        std::sort(slots.begin(), slots.end(), std::greater<>());
        slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
        for (Slot slot : slots) {
            if (result.identifiers.size() >= limit) break;
            result.identifiers.push_back(identifiers_[slot]);
        }
        return result;
    }
    // The highest slots are the newest items.
    for (std::size_t block = matching.size(); block-- > 0 && result.identifiers.size() < limit;) {
        std::uint64_t bits = matching[block];
        while (bits && result.identifiers.size() < limit) {
            const int top = 63 - std::countl_zero(bits);
            bits &= ~(std::uint64_t(1) << top);
            const std::size_t slot = block * 64 + static_cast<std::size_t>(top);
            if (slot < slotCount && !identifiers_[slot].empty()) result.identifiers.push_back(identifiers_[slot]);
        }
    }
    return result;
}

std::vector<SearchableItem> SearchableIndex::items(const std::vector<std::string>& identifiers,
                                                   Clock::time_point deadline) const {
    std::vector<SearchableItem> found;
    std::unique_lock lock(mutex_, deadline);
    if (!lock.owns_lock()) return found;
    auto st = vault::sql::Statement::tryPrepare(db_.get(), "SELECT sealed, seq FROM items WHERE identifier = ?;");
    if (!st) return found;
    for (const std::string& identifier : identifiers) {
        if (Clock::now() >= deadline) break;
        if (identifier.empty() || identifier.size() > maxIdentifierBytes) continue;
        // Only what a search could find: an item taken out whose removal the file still owes is not.
        if (!slotOf_.contains(identifier)) continue;
        st->reset();
        st->bindText(1, identifier);
        if (st->step() != SQLITE_ROW) continue;
        const auto sealed = st->blobAt(0);
        if (!sealed) continue;
        std::optional<SearchableItem> item = openSealedItem(identifier, *sealed, itemKey_);
        if (!item) continue;
        // A rewrite the file still owes is shown as done.
        const std::int64_t seq = st->int64At(1);
        for (const OwedRewrite& owed : owedRewrites_) {
            if (seq > owed.upToSeq) continue;
            if (std::optional<SearchableItem> replaced = owed.change(*item);
                replaced && replaced->uniqueIdentifier == identifier)
                item = std::move(replaced);
        }
        found.push_back(std::move(*item));
    }
    return found;
}

// ---- Words and the stored form ----

std::vector<std::string> SearchableIndex::foldedWords(std::string_view utf8) {
    std::vector<std::string> words;
    WordBuilder builder(words);
    const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const std::int32_t length = static_cast<std::int32_t>(std::min<std::size_t>(utf8.size(), INT32_MAX));
    for (std::int32_t i = 0; i < length;) {
        if (s[i] < 0x80) {
            const char c = static_cast<char>(s[i++]);
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
                builder.appendASCII(c);
            } else if (c >= 'A' && c <= 'Z') {
                builder.appendASCII(static_cast<char>(c - 'A' + 'a'));
            } else {
                builder.finish();
            }
            continue;
        }
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0 || !isWordCharacter(c)) {
            builder.finish();
        } else if (standsAlone(c)) {
            builder.finish();
            builder.appendNonASCII(c);
            builder.finish();
        } else {
            builder.appendNonASCII(c);
        }
    }
    builder.finish();
    return words;
}

std::vector<std::string> SearchableIndex::wordsOfItem(const SearchableItem& item) {
    std::vector<std::string> words;
    auto add = [&](std::string_view text) {
        for (std::string& word : foldedWords(text)) words.push_back(std::move(word));
    };
    add(item.title);
    add(item.textContent);
    add(item.contentDescription);
    for (const std::string& keyword : item.keywords) add(keyword);
    // Repeats are left in: adding them costs less than sorting them out (see addWordsLocked).
    return words;
}

Bytes SearchableIndex::encodeItem(const SearchableItem& item) {
    Bytes out;
    auto put = [&out](std::string_view text) {
        appendU32LE(out, static_cast<std::uint32_t>(text.size()));
        out.insert(out.end(), text.begin(), text.end());
    };
    out.push_back(kItemFormat);
    put(item.domainIdentifier);
    put(item.title);
    put(item.textContent);
    put(item.contentDescription);
    appendU32LE(out, static_cast<std::uint32_t>(item.keywords.size()));
    for (const std::string& keyword : item.keywords) put(keyword);
    return out;
}

std::optional<SearchableItem> SearchableIndex::decodeItem(std::string_view uniqueIdentifier, ByteView bytes) {
    std::size_t at = 0;
    auto u32 = [&](std::uint32_t& value) {
        if (bytes.size() - at < 4) return false;
        value = readU32LE(bytes.data() + at);
        at += 4;
        return true;
    };
    auto str = [&](std::string& value) {
        std::uint32_t length = 0;
        if (!u32(length) || bytes.size() - at < length) return false;
        value.assign(reinterpret_cast<const char*>(bytes.data() + at), length);
        at += length;
        return true;
    };
    if (bytes.empty() || bytes[0] != kItemFormat) return std::nullopt;
    at = 1;
    SearchableItem item;
    item.uniqueIdentifier = std::string(uniqueIdentifier);
    std::uint32_t keywordCount = 0;
    if (!str(item.domainIdentifier) || !str(item.title) || !str(item.textContent) ||
        !str(item.contentDescription) || !u32(keywordCount))
        return std::nullopt;
    // Each keyword takes at least its four length bytes: a count beyond that is damage, not a reason to
    // reserve memory.
    if (keywordCount > (bytes.size() - at) / 4) return std::nullopt;
    item.keywords.resize(keywordCount);
    for (std::string& keyword : item.keywords)
        if (!str(keyword)) return std::nullopt;
    if (at != bytes.size()) return std::nullopt;
    return item;
}

}  // namespace tavorin::recall
