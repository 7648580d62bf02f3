#include "shelf/FrameDragOut.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QThreadPool>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <system_error>

#include "shell/FramePNGExporter.h"
#include "util/FailureLog.h"
#include "vault/VaultDatabase.h"

namespace tavorin::shelf {

namespace fs = std::filesystem;

namespace {

// Folders made with mkdtemp are owner-only from the start and never an existing path (not a planted link).
// The folder is locked as soon as it exists; should a sweep of another starting process have taken it in
// the moment between (it then has no links left), a new one is made.
fs::path makeLockedPrivateFolder(const fs::path& parent, const std::string& prefix, int& lockFD) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string pattern = (parent / (prefix + "XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) return {};
        const int fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
            lockFD = fd;
            return pattern;
        }
        if (fd >= 0) ::close(fd);
    }
    return {};
}

bool isDragFolderName(const std::string& name) {
    const std::string_view prefix = DragOutFolder::namePrefix;
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
}

fs::path defaultParent() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        struct stat st {};
        // Only a runtime folder that is really ours and private (as the desktop makes it).
        if (::lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
            (st.st_mode & 077) == 0)
            return runtime;
    }
    std::error_code ec;
    return fs::temp_directory_path(ec);
}

}  // namespace

DragOutFolder& DragOutFolder::shared() {
    static DragOutFolder folder(defaultParent());
    return folder;
}

DragOutFolder::DragOutFolder(const fs::path& parent) {
    if (!parent.empty()) path_ = makeLockedPrivateFolder(parent, namePrefix, lockFD_);
}

DragOutFolder::~DragOutFolder() {
    if (!path_.empty()) {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    if (lockFD_ >= 0) ::close(lockFD_);
}

int DragOutFolder::removeStale() { return removeStale(defaultParent()); }

int DragOutFolder::removeStale(const fs::path& parent) {
    if (parent.empty()) return 0;
    int removed = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(parent, ec)) {
        const std::string name = entry.path().filename().string();
        if (!isDragFolderName(name)) continue;
        struct stat st {};
        // Decrypted frames may lie in there: only a real folder of our own user is ours to clear.
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        // A running process holds its folder's lock; a crashed run's lock went with it.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::error_code removeError;
            if (fs::remove_all(entry.path(), removeError) > 0 && !removeError) ++removed;
        }
        ::close(fd);
    }
    return removed;
}

std::optional<fs::path> DragOutFolder::newDragDirectory() {
    if (path_.empty()) return std::nullopt;
    const fs::path dir = path_ / std::to_string(++next_);
    if (::mkdir(dir.c_str(), 0700) != 0) return std::nullopt;
    return dir;
}

void DragOutFolder::remove(const fs::path& dragDirectory) {
    if (path_.empty() || dragDirectory.parent_path() != path_) return;
    std::error_code ec;
    fs::remove_all(dragDirectory, ec);
}

void DragOutFolder::removeAll() {
    if (path_.empty()) return;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(path_, ec)) fs::remove_all(entry.path(), ec);
}

PromisedPNGFile::State PromisedPNGFile::wait(std::chrono::milliseconds limit) {
    UniqueLock lock(mutex_);
    done_.wait_for(lock.native(), limit, [&] {
        mutex_.assertHeld();
        return state_ != State::writing;
    });
    return state_;
}

void PromisedPNGFile::finish(bool written) {
    {
        UniqueLock lock(mutex_);
        state_ = written ? State::written : State::failed;
    }
    done_.notify_all();
}

QStringList PromisedFileMimeData::formats() const { return {QStringLiteral("text/uri-list")}; }

bool PromisedFileMimeData::hasFormat(const QString& mimeType) const {
    return mimeType == QLatin1String("text/uri-list");
}

QVariant PromisedFileMimeData::retrieveData(const QString& mimeType, QMetaType) const {
    if (mimeType != QLatin1String("text/uri-list")) return {};
    // The target asks when the drop happens; the file is usually written by then. A write that takes
    // longer than this, or fails, gives the target nothing rather than the name of a missing file.
    if (file_->wait(std::chrono::seconds(15)) != PromisedPNGFile::State::written) return {};
    // Qt's own form of a URL list (what QMimeData::setUrls stores); it renders it for every target.
    return QVariantList{QUrl::fromLocalFile(QString::fromStdString(file_->file().string()))};
}

QThreadPool& dragOutWritePool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(2);
        return p;
    }();
    return *pool;
}

std::shared_ptr<PromisedPNGFile> startPromisedPNG(const vault::FrameRecord& record,
                                                  std::shared_ptr<vault::VaultDatabase> database,
                                                  DragOutFolder& folder) {
    const auto dir = folder.newDragDirectory();
    if (!dir) return nullptr;
    auto file = std::make_shared<PromisedPNGFile>(*dir, *dir / shell::FramePNGExporter::suggestedFilename(record));
    dragOutWritePool().start([file, record, database = std::move(database)] {
        bool written = false;
        try {
            shell::FramePNGExporter::writePNG(record, *database, file->file());
            written = ::chmod(file->file().c_str(), 0600) == 0;
        } catch (const std::exception& error) {
            // The drop then gets no file (see retrieveData): the reason is said where it can be read.
            logFailure("drag out: the picture could not be written", error.what());
        }
        if (!written) {
            std::error_code ec;
            fs::remove(file->file(), ec);
        }
        file->finish(written);
    });
    return file;
}

}  // namespace tavorin::shelf
