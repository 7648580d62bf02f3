#include "shell/FramePNGExporter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "util/ImageCodec.h"
#include "util/Text.h"
#include "vault/VaultDatabase.h"

namespace tavorin::shell::FramePNGExporter {

namespace fs = std::filesystem;

std::string suggestedFilename(const vault::FrameRecord& record) {
    std::u32string kept;
    for (const char32_t scalar : text::toUTF32(record.appName))
        if (text::isAlphanumeric(scalar)) kept.push_back(scalar);
    const std::string stem = kept.empty() ? std::string("Tavorin") : text::toUTF8(kept);
    return stem + "_Frame_" + std::to_string(record.id) + ".png";
}

namespace {

std::string randomSuffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (int i = 0; i < 8; ++i) s.push_back(alphabet[rng() % 36]);
    return s;
}

bool writeAll(int fd, const Bytes& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

void writePNG(const vault::FrameRecord& record, vault::VaultDatabase& database, const fs::path& destination) {
    const std::shared_ptr<const Image> picture = database.decodeSharedImage(record);
    if (!picture || picture->isEmpty()) throw FramePNGExportError(1, "Frame image is unavailable.");

    const fs::path folder = destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
    fs::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 50 && fd < 0; ++attempt) {
        temporary = folder / ("." + destination.filename().string() + "." + randomSuffix() + ".part");
        // 0666 before the umask: an exported picture is an ordinary document of the user's.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) throw FramePNGExportError(2, "The file could not be created.", errno ? errno : EEXIST);

    const Bytes png = encodePNG(*picture);
    int failure = 0;
    if (png.empty())
        failure = EIO;
    else if (!writeAll(fd, png) || ::fsync(fd) != 0)
        failure = errno;
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && ::rename(temporary.c_str(), destination.c_str()) != 0) failure = errno;
    if (failure != 0) {
        ::unlink(temporary.c_str());
        throw FramePNGExportError(3, "The PNG file could not be written.", failure);
    }
    // The rename is durable only once the folder itself is synced.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace tavorin::shell::FramePNGExporter
