#pragma once

// The items the desktop's search finds: one per published frame, kept across launches in the vault
// directory and answered from memory.
//
// On disk: "desktop-search.sqlite" (with its "-wal" and "-shm" files), all 0600 in a 0700 directory. Every
// item is one row: its identifier ("frame-42") in the clear beside one value sealed with AES-256-GCM, whose
// associated data is the identifier, so a sealed value cannot be moved to another item. The key is derived
// from the vault's master key by HKDF-SHA256 with the file's own random salt and the info label below; a
// sealed check value tells at open whether the master key is the one the file was written with. No word of
// any item is readable on disk.
//
// In memory: an inverted index from folded words (lower case, without diacritics) to items. A query term
// matches an item that has a word beginning with it; every word of every term must match; results come
// newest first (the order in which items were last indexed). Item texts are not kept in memory: the few
// items a search result shows are read and opened from disk on request.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "util/Bytes.h"
#include "vault/Sqlite.h"
#include "vault/VaultCrypto.h"
#include "vault/VaultLayout.h"

struct sqlite3;

namespace tavorin::vault {
class VaultKeyProvider;
}

namespace tavorin::recall {

// One item as published.
struct SearchableItem {
    std::string uniqueIdentifier;
    std::string domainIdentifier;
    std::string title;
    std::string textContent;
    std::string contentDescription;
    std::vector<std::string> keywords;
    bool operator==(const SearchableItem&) const = default;
};

// Why the index could not be opened or changed; what() says what failed, never an item's text.
class SearchableIndexError : public std::runtime_error {
  public:
    enum class Kind {
        openFailed,     // the directory or the file cannot be created, opened or read
        wrongKey,       // the file was written under another master key
        invalidItem,    // an item without identifier or with one longer than maxIdentifierBytes
        storageFailed,  // a write to the file failed; the index is unchanged
    };
    SearchableIndexError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

// What is taken out (an item, every item, the recognised text of the items) leaves the answers at once,
// even when the file cannot take the change (a full disk): the change is then owed to the file, tried
// again before each later change, and `items` never opens an item or a text that was taken out. Only
// what was owed when the index closes is back at the next open.
//
// Thread-safe: every operation may be called from any thread. Adding and removing single items wait until
// the items stored by an earlier run have been loaded (a background thread does that right after opening,
// newest first); removing everything does not wait, it ends the load. Searches never wait longer than
// their deadline and meanwhile answer from what is loaded.
class SearchableIndex {
  public:
    static constexpr std::string_view fileName = vault::VaultLayout::desktopSearchFileName;
    static constexpr std::string_view keyInfoLabel = "tavorin.desktop-search.r1";
    static constexpr std::size_t maxIdentifierBytes = 256;
    // Words are cut to this many bytes (at a character boundary) in items and in queries alike.
    static constexpr std::size_t maxWordBytes = 64;

    using Clock = std::chrono::steady_clock;

    // Opens the index in `directory` (created owner-only when missing), creating the file on first use,
    // and starts loading its items in the background. Throws SearchableIndexError: openFailed, or
    // wrongKey when the file was sealed under another master key (it is left untouched).
    static std::shared_ptr<SearchableIndex> open(const std::filesystem::path& directory,
                                                 const vault::SymmetricKey& masterKey);
    // The application's index: in the vault directory, sealed under the vault's stored master key (never
    // a new one). Nothing when there is no stored key or the index cannot be opened: the desktop's search
    // is then unavailable for this run, and nothing else fails.
    static std::shared_ptr<SearchableIndex> openForVault(const std::filesystem::path& vaultDirectory,
                                                         vault::VaultKeyProvider& keyProvider) noexcept;

    // Stops the background load and closes the file.
    ~SearchableIndex();
    SearchableIndex(const SearchableIndex&) = delete;
    SearchableIndex& operator=(const SearchableIndex&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Adds the item, replacing an item with the same identifier; it becomes the newest. Throws
    // SearchableIndexError (invalidItem, storageFailed); the index is then unchanged.
    void indexItem(const SearchableItem& item);
    // Removes one item; an unknown identifier is no error. Throws storageFailed when the file could not
    // take it (the item is gone from the answers all the same; the file's copy goes later).
    void deleteItem(std::string_view uniqueIdentifier);
    // Removes every item, also those still being loaded. Throws storageFailed when the file could not
    // take it (nothing is answered all the same; the file's copies go later).
    void deleteAll();
    using ItemChange = std::function<std::optional<SearchableItem>(const SearchableItem&)>;
    // Rewrites items in place: `change` sees every stored item and returns its new form (same identifier)
    // or nothing to leave it as it is. Each item keeps its place in the order, and the words it no longer
    // has stop finding it. All or nothing, in one transaction; the old values' copies are dropped from the
    // log. Returns how many items changed. Throws storageFailed when the file could not take it: the
    // answers then already follow the change (words and items), and the file is rewritten later.
    std::size_t rewriteItems(const ItemChange& change);
    // Whether a change is still owed to the file (it could not be written yet).
    bool hasOwedChanges() const;

    struct SearchResult {
        std::vector<std::string> identifiers;  // newest first
        bool complete = true;  // false when the deadline ended the search (or the wait for it) early
    };
    // Items matching every word of `terms`, newest first, at most `limit`. With `within`, only items among
    // those identifiers (a refined search). Terms without any letter or digit are ignored; a query without
    // any word matches nothing.
    SearchResult search(const std::vector<std::string>& terms, std::size_t limit, Clock::time_point deadline,
                        const std::vector<std::string>* within = nullptr) const;
    // The stored items of these identifiers, in their order, opened from disk; unknown or unreadable ones
    // are left out, and so is everything once the deadline has passed.
    std::vector<SearchableItem> items(const std::vector<std::string>& identifiers,
                                      Clock::time_point deadline) const;

    // Items in the index (loaded so far).
    std::size_t count() const;
    // Blocks until the items of earlier runs are loaded.
    void waitUntilLoaded() const;

    // The folded words of a text, as items and queries are split into them: runs of letters, marks and
    // digits, lower-cased (simple case folding), diacritics removed, each ideograph a word of its own, cut
    // to maxWordBytes. Exposed for tests.
    static std::vector<std::string> foldedWords(std::string_view utf8);

    // The binary form of an item inside its sealed value (without the identifier). Exposed for tests.
    static Bytes encodeItem(const SearchableItem& item);
    static std::optional<SearchableItem> decodeItem(std::string_view uniqueIdentifier, ByteView bytes);

    struct PrivateTag {};
    SearchableIndex(PrivateTag, std::filesystem::path path, vault::SymmetricKey itemKey,
                    vault::sql::Connection db);

  private:
    using Slot = std::uint32_t;
    static constexpr Slot noSlot = UINT32_MAX;

    void loadStoredItems(std::stop_token stop);
    // Writes what is owed to the file, if it takes it now; mutex_ held, load finished.
    void settleOwedLocked();
    // Rewrites the file's items with `change` in one transaction; the words of every item, oldest first,
    // in `kept`. Throws storageFailed. mutex_ held.
    struct KeptWords {
        std::string identifier;
        std::vector<std::string> words;
    };
    std::size_t rewriteStoredLocked(const ItemChange& change, std::int64_t upToSeq, std::vector<KeptWords>* kept);
    std::int64_t lastSeqLocked() const;
    void rebuildMemoryLocked(std::vector<KeptWords>& kept);
    // Adds an item's words (repeats allowed) under `slot`; mutex_ held.
    void addWordsLocked(Slot slot, const std::vector<std::string>& words);
    void removeSlotLocked(Slot slot);
    void compactIfWorthwhileLocked();
    void clearMemoryLocked();
    void waitUntilLoadedLocked(std::unique_lock<std::timed_mutex>& lock) const;
    static std::vector<std::string> wordsOfItem(const SearchableItem& item);

    const std::filesystem::path path_;
    const vault::SymmetricKey itemKey_;

    mutable std::timed_mutex mutex_;
    mutable std::condition_variable_any loadedCondition_;
    vault::sql::Connection db_;  // under mutex_
    bool loaded_ = false;

    // slot -> identifier; empty for a removed item (its slot stays in the word lists until compaction)
    std::vector<std::string> identifiers_;
    std::unordered_map<std::string, Slot> slotOf_;
    std::size_t liveCount_ = 0;
    // word -> the slots of the items that have it (unordered); words in order for prefix ranges
    std::unordered_map<std::string, std::vector<Slot>> postings_;
    std::map<std::string_view, std::vector<Slot>*> sortedWords_;

    // Owed to the file (under mutex_): removals of single items, the removal of every item stored up to
    // this sequence number, and rewrites, applied in this order.
    std::vector<std::string> owedDeletes_;
    std::optional<std::int64_t> owedClearUpTo_;
    struct OwedRewrite {
        ItemChange change;
        std::int64_t upToSeq;  // the items stored then; later ones were made in the new form
    };
    std::vector<OwedRewrite> owedRewrites_;

    std::jthread loader_;  // last: stopped and joined before the state above goes
};

}  // namespace tavorin::recall
