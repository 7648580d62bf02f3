// A small drop target in its own process, as a file manager would be: a window that takes a URI list,
// copies each dropped local file into the folder given as its first argument, and prints
// "dropped <file name>" (or "empty" for a drop without files) for each drop.
//   tavorin-test-drop-target <folder> <x> <y> <width> <height>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QWidget>

#include <cstdio>

namespace {

class DropWindow final : public QWidget {
  public:
    explicit DropWindow(QString folder) : folder_(std::move(folder)) {
        setAcceptDrops(true);
        setWindowTitle(QStringLiteral("Drop here"));
        setStyleSheet(QStringLiteral("background: #2b6e4f;"));
    }

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (event->mimeData()->hasFormat(QStringLiteral("text/uri-list"))) event->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
    void dropEvent(QDropEvent* event) override {
        const auto urls = event->mimeData()->urls();
        bool any = false;
        for (const QUrl& url : urls) {
            if (!url.isLocalFile()) continue;
            const QFileInfo info(url.toLocalFile());
            // Copied at once, as the drop is handled: the source may remove its file after the drop.
            if (QFile::copy(info.filePath(), folder_ + QLatin1Char('/') + info.fileName())) {
                std::printf("dropped %s\n", info.fileName().toUtf8().constData());
                any = true;
            }
        }
        if (!any) std::printf("empty\n");
        std::fflush(stdout);
        if (any)
            event->acceptProposedAction();
        else
            event->ignore();
    }

  private:
    QString folder_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 6) return 2;
    DropWindow window(QString::fromLocal8Bit(argv[1]));
    window.setGeometry(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    window.show();
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
