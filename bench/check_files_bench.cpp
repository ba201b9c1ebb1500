// Times a full check of a folder against its list: CheckFiles with one checking thread per
// logical processor, served by a window thread that applies every bar update, as in a run.
//   bench_check_files FOLDER   (every *.bin file below FOLDER is an entry with its digest)
// Prints the seconds and the bytes hashed; check_files.sh compares that with md5sum.

#include "engine/check/check_files.h"
#include "engine/report/call_queue.h"
#include "engine/run/update_worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

class NullLabel : public engine::Label {
public:
    void SetText(const QString& text) override { text_ = text; }
    QString Text() const override { return text_; }
    void SetVisible(bool visible) override { visible_ = visible; }
    bool Visible() const override { return visible_; }

private:
    QString text_;
    bool visible_ = true;
};

class CountingBar : public engine::Bar {
public:
    void SetMin(std::int64_t) override {}
    void SetMax(std::int64_t max) override { max_ = max; }
    void SetPosition(std::int64_t position) override {
        position_ = position;
        ++updates;
    }
    std::int64_t Min() const override { return 0; }
    std::int64_t Max() const override { return max_; }
    std::int64_t Position() const override { return position_; }
    long updates = 0;

private:
    std::int64_t max_ = 0, position_ = 0;
};

class NullButton : public engine::Button {
public:
    void SetEnabled(bool enabled) override { enabled_ = enabled; }
    bool Enabled() const override { return enabled_; }

private:
    bool enabled_ = true;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2 || !QDir::setCurrent(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "usage: bench_check_files FOLDER\n");
        return 1;
    }
    // Entries whose listed digest is the file's own, so every file is read and settled.
    std::vector<engine::File> files;
    std::int64_t bytes = 0;
    QDirIterator it(QStringLiteral("."), {QStringLiteral("*.bin")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        engine::File entry;
        entry.path = QDir().relativeFilePath(it.next());
        int openError = 0;
        if (!engine::HashFile(entry.path, entry.hash, openError)) {
            std::fprintf(stderr, "bench_check_files: %s: error %d\n", qPrintable(entry.path),
                         openError);
            return 1;
        }
        entry.size = it.fileInfo().size() + 1;
        bytes += entry.size - 1;
        files.push_back(entry);
    }

    struct {
        engine::CallQueue queue;
        NullLabel status, percent, download, speed;
        CountingBar fileBar, totalBar;
        NullButton startButton, checkButton;
    } controls;
    engine::CallQueue& window = controls.queue;
    engine::TextList texts(engine::LanguageTexts(engine::LanguageEnglish));
    engine::DownloadSettings settings;
    settings.baseAddress = QStringLiteral("http://127.0.0.1:1/");
    engine::WireControls(settings, controls);
    settings.texts = &texts;
    engine::RunObserver observer;
    engine::StopSignal stop;
    std::atomic<bool> done{false};
    const auto start = std::chrono::steady_clock::now();
    std::thread check([&] {
        files = engine::CheckFiles(std::move(files), QString(), false, 0, 0, settings.totalBar,
                                   window, observer, stop)
                    .files;
        done = true;
        window.Queue([] {});
    });
    window.Run([&] { return done.load(); });
    check.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!files.empty()) {
        std::fprintf(stderr, "unexpected: %zu entries left to fetch\n", files.size() - 1);
        return 1;
    }
    std::printf("%.3f s, %lld bytes, %ld bar updates\n", seconds, static_cast<long long>(bytes),
                controls.totalBar.updates);
    return 0;
}
