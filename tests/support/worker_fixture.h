#pragma once
// A launcher folder and a server folder for one test, the launcher folder as the current
// folder (the list's paths resolve against it), and a worker whose fetch step records what it
// was handed instead of fetching.

#include "engine/run/update_worker.h"
#include "platform/dialogs.h"
#include "support/fake_window.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace testing_support {

struct ListEntry {
    QString path;
    QByteArray content;
    std::int64_t timestamp = 1;
    bool critical = false;
    bool once = false;
    bool unpackedSizeListed = true;  // "unpacked-size": the content's size
};

// files.xml for `entries`, with each content's digest and (uncompressed) size as both "size" and,
// where asked, "unpacked-size".
QByteArray ListXml(const std::vector<ListEntry>& entries);

// A fetch step that records what it was handed and stands in for a fetch that put everything
// in place.
struct RecordingFetch {
    std::vector<engine::File> handed;  // what the fetch step got
    std::int64_t handedBytes = -1;     // totalBytes at that moment
    bool fetchCalled = false;
    engine::FetchStepCall Step();
};

class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a file of the launcher folder (folders made as needed).
    void WriteLocal(const QString& path, const QByteArray& content);
    // Runs one update with `window` against `base`; boxes are recorded in `boxes`.
    void Run(const QString& base, bool fullCheck = false, int checkers = 0);
    // Runs the check step on a thread of its own as a run does, serving the window; its summed
    // size goes to checkedBytes.
    void Check(std::vector<engine::File>& files, bool quick, std::int64_t storedStamp,
               int threads = 0);

    QTemporaryDir root;
    QString launcher;  // the current folder during the test
    QString server;    // served by a PhpServer where a test starts one
    QString previousFolder;
    platform::DialogRecorder boxes;
    std::unique_ptr<platform::ScopedDialogService> boxScope;
    std::unique_ptr<FakeWindow> window;
    RecordingFetch fetch;
    std::int64_t checkedBytes = -1;
    std::unique_ptr<engine::UpdateWorker> worker;
};

}  // namespace testing_support
