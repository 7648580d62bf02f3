#pragma once

// Dragging a frame out of the shelf as a PNG file. Linux desktops take files as a URI list, so the frame
// is written as a PNG into a private folder and its file URL is offered to the drop target. The write
// starts on a background pool when the drag starts (at most two at a time); the URL is handed over only
// when the target asks for the data, after the write finished, and a write that failed hands over
// nothing, so no target is ever told of a file that does not exist.
//
// The files are decrypted frames: the folder is owner-only (0700, files 0600) under $XDG_RUNTIME_DIR
// (a fresh private folder under the temporary directory without it), a drop nobody took removes its file
// at once, a taken one after the target had time to copy it, and everything goes at quit.
//
// Threads: start()/finish() and the folder object on the GUI thread; the writes run on the pool.

#include <QMimeData>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "util/ThreadSafety.h"
#include "vault/Records.h"

class QThreadPool;

namespace tavorin::vault {
class VaultDatabase;
}

namespace tavorin::shelf {

// The private folder of one process for dragged-out files. The process holds a lock on its folder for
// as long as the folder lives, so a later start can tell a crashed run's folder from a running one's.
class DragOutFolder {
  public:
    static constexpr const char* namePrefix = "tavorin-drag-";

    // Removes, under `parent` (by default the folder `shared()` uses), the folders of earlier runs that
    // ended without removing theirs (a crash, a kill): only our own user's folders named like ours
    // ("tavorin-drag-" and six characters), never a link, and never one that a running process still
    // holds. Returns how many it removed. Never throws.
    static int removeStale(const std::filesystem::path& parent);
    static int removeStale();

    // The folder of this process, created on first use; removed with everything in it at exit.
    static DragOutFolder& shared();
    // A folder of its own under `parent` (tests).
    explicit DragOutFolder(const std::filesystem::path& parent);
    ~DragOutFolder();
    DragOutFolder(const DragOutFolder&) = delete;
    DragOutFolder& operator=(const DragOutFolder&) = delete;

    // Empty when the folder could not be made private.
    const std::filesystem::path& path() const { return path_; }
    // A new, empty owner-only sub-folder for one drag (two drags of the same frame never share a file).
    std::optional<std::filesystem::path> newDragDirectory();
    // Removes one drag's sub-folder and its file.
    void remove(const std::filesystem::path& dragDirectory);
    // Removes every drag's files (at quit).
    void removeAll();
    // How long a file stays after a target took the drop: long enough for a file manager to copy it.
    std::chrono::milliseconds keepAfterDrop() const { return keepAfterDrop_; }
    void setKeepAfterDrop(std::chrono::milliseconds keep) { keepAfterDrop_ = keep; }

  private:
    std::filesystem::path path_;
    int lockFD_ = -1;
    unsigned long long next_ = 0;
    std::chrono::milliseconds keepAfterDrop_ = std::chrono::seconds(30);
};

// One frame being written for one drag.
class PromisedPNGFile {
  public:
    enum class State { writing, written, failed };
    PromisedPNGFile(std::filesystem::path directory, std::filesystem::path file)
        : directory_(std::move(directory)), file_(std::move(file)) {}
    const std::filesystem::path& directory() const { return directory_; }
    const std::filesystem::path& file() const { return file_; }
    // Waits (at most `limit`) for the write and returns how it ended (`writing` when it is still going).
    State wait(std::chrono::milliseconds limit);
    void finish(bool written);

  private:
    std::filesystem::path directory_;
    std::filesystem::path file_;
    Mutex mutex_;
    std::condition_variable done_;
    State state_ GUARDED_BY(mutex_) = State::writing;
};

// The drag's data: "text/uri-list" with the file's URL once it is written, nothing when it failed.
class PromisedFileMimeData final : public QMimeData {
    Q_OBJECT
  public:
    explicit PromisedFileMimeData(std::shared_ptr<PromisedPNGFile> file) : file_(std::move(file)) {}
    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

  protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

  private:
    std::shared_ptr<PromisedPNGFile> file_;
};

// Starts writing `record` as a PNG named as the export names it, into a new sub-folder of `folder`, on
// the pool of dragged-out files (two writes at a time). Nothing when no private folder exists.
std::shared_ptr<PromisedPNGFile> startPromisedPNG(const vault::FrameRecord& record,
                                                  std::shared_ptr<vault::VaultDatabase> database,
                                                  DragOutFolder& folder);
// The pool the writes run on (two threads).
QThreadPool& dragOutWritePool();

}  // namespace tavorin::shelf
