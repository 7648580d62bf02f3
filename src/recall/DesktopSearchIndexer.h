#pragma once

#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "recall/SearchableIndex.h"
#include "util/Executor.h"
#include "vault/Records.h"

namespace tavorin::recall {

// Publishes stored frames to the desktop's search and takes them out again, and turns what the desktop
// hands back (an item identifier "frame-<id>" or a tavorin:// address) into a frame id and an action.
//
// Linux desktops keep no index that applications push items into; their search asks the applications
// instead. So the items go into our own SearchableIndex (sealed, owner-only, in the vault directory),
// which the application's search provider answers the desktop from.
//
// An actor: indexFrame, removeFrame and removeAll run one at a time, in the order they were asked for, on
// the indexer's own serial executor, and may be called from any thread. Each returns a future that
// becomes ready once the index has taken the change (or refused it); the caller may wait on it or drop
// it. Failures are never reported: a refused publication leaves the index as it was, and a removal the
// file cannot take (a full disk) still leaves the answers at once (SearchableIndex owes it to the file).
// The static functions are pure and run on any thread.
class DesktopSearchIndexer {
  public:
    // What one frame looks like to the desktop's search.
    struct SearchablePayload {
        std::string uniqueIdentifier;  // "frame-" + the frame id in decimal
        std::string domainIdentifier;  // the frame's application id, trimmed; "com.tavorin.mac" when blank
        std::string title;
        std::string textContent;
        std::vector<std::string> keywords;
        bool operator==(const SearchablePayload&) const = default;
    };

    // What a deep link asks for.
    enum class DeepLinkAction { openInTimeline, pinToDesktop };

    // The name of the frames' index (also the name under which the settings window clears it).
    static constexpr std::string_view indexName = "com.tavorin.mac.frames";
    // Recognised text beyond this many user-perceived characters is left out of an item.
    static constexpr std::size_t fullTextLimit = 2400;
    static constexpr std::string_view identifierPrefix = "frame-";
    static constexpr std::string_view urlScheme = "tavorin";
    static constexpr std::string_view frameHost = "frame";
    static constexpr std::string_view pinHost = "pin";
    // A frame with no application in front (the bare desktop, a screen locker) is shown under this name.
    static constexpr std::string_view fallbackAppName = "Desktop";
    static constexpr std::string_view fallbackDomainIdentifier = "com.tavorin.mac";
    static constexpr std::string_view productKeyword = "Tavorin";
    static constexpr std::string_view taglineKeyword = "Vozedi Zavevav";

    // The two switches, owned (read and written) by the capture engine.
    static constexpr const char* kDesktopSearchIndexingEnabledKey = "com.tavorin.mac.spotlightIndexingEnabled";
    static constexpr const char* kDesktopSearchFullTextEnabledKey = "com.tavorin.mac.spotlightFullTextEnabled";
    static constexpr bool defaultDesktopSearchIndexingEnabled = true;
    static constexpr bool defaultDesktopSearchFullTextEnabled = false;

    // `index` is where items go, fixed for the indexer's life; none means the desktop's search is not
    // available (the index could not be opened), and then every operation returns at once. The
    // application builds the index from the vault directory and the vault's master key
    // (SearchableIndex::openForVault) and hands the same index to its search provider.
    explicit DesktopSearchIndexer(std::shared_ptr<SearchableIndex> index);
    // Runs the operations already asked for, then stops.
    ~DesktopSearchIndexer();
    DesktopSearchIndexer(const DesktopSearchIndexer&) = delete;
    DesktopSearchIndexer& operator=(const DesktopSearchIndexer&) = delete;

    // Publishes the frame (replacing the item of the same frame) unless `enabled` is false or there is no
    // index; with `includeFullText` the item carries the frame's recognised text.
    std::future<void> indexFrame(vault::FrameRecord frame, bool enabled, bool includeFullText);
    // Takes out the item "frame-<id>".
    std::future<void> removeFrame(std::int64_t id);
    // Takes out every item.
    std::future<void> removeAll();
    // Takes the recognised text out of every item that carries it (the switch for the screen's text went
    // off): each item gets the short text it would have had without it and keeps its place.
    std::future<void> removeFullText();

    const std::shared_ptr<SearchableIndex>& index() const { return index_; }

    // The item of a frame: only secret-redacted texts; the recognised text only with `includeFullText`.
    static SearchablePayload makeSearchablePayload(const vault::FrameRecord& frame, bool includeFullText);
    // The payload with the frame's application name as its description: what goes into the index.
    static SearchableItem makeSearchableItem(const vault::FrameRecord& frame, bool includeFullText);

    // The item as `makeSearchableItem` makes it without the full text, from an item made with or without
    // it (its title and keywords hold everything the short text is made of).
    static SearchableItem withoutFullText(const SearchableItem& item);

    // "frame-<id>" (open in the timeline), or tavorin://frame/<id> and tavorin://pin/<id> in any letter
    // case of scheme and host (open in the timeline, pin to the desktop). Surrounding white space is
    // ignored; the id is a decimal 64-bit integer above 0. Nothing for anything else; never fails.
    static std::optional<std::pair<std::int64_t, DeepLinkAction>> parseDeepLink(std::string_view text);
    // The id of parseDeepLink, whatever its action.
    static std::optional<std::int64_t> parseFrameID(std::string_view text);

  private:
    std::shared_ptr<SearchableIndex> index_;
    SerialExecutor executor_;  // last: destroyed (drained and joined) before the index reference goes
};

std::string_view toString(DesktopSearchIndexer::DeepLinkAction action);

}  // namespace tavorin::recall
