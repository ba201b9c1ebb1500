#pragma once
// Whole update runs of the real brelmar-update program against a published server folder,
// served by PHP (as download.php runs in production) or by the fault server, which can cut,
// stall or change replies and records every request.

#include "support/bytes.h"
#include "support/fault_server.h"
#include "support/folder_snapshot.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace fetch_testing {

// The names the suites over the fault server share.
using testing_support::FaultReply;
using testing_support::FaultRequest;
using testing_support::FaultServer;
using testing_support::PublishedFolderHandler;
using testing_support::RandomBytes;
using testing_support::Snapshot;

struct RunResult {
    int exitCode = -1;  // -1: the program did not end normally
    QString out, err;
    QByteArray outBytes = {}, errBytes = {};  // the same, as the program wrote them
};

// Writes `content` at `relative` (with `/`) below `folder`, making its folders.
void WriteFile(const QString& folder, const QString& relative, const QByteArray& content);

// The names of one bulk request (its "files" field unpacked), or of the GET's target.
QStringList RequestedNames(const testing_support::FaultRequest& request);

// Temporary files of the pipeline left anywhere below `folder`.
QStringList TempFilesIn(const QString& folder);

// The last status line of a run that ends up to date.
inline const QString UpToDate = QStringLiteral("Files are up to date, You may start the game\n");
bool IsList(const FaultRequest& request);      // the GET of files.xml
bool IsFileGet(const FaultRequest& request);   // the GET of one file
bool IsBulkPost(const FaultRequest& request);  // a bulk request of download.php
// The requests `server` had of that kind, in their order.
std::vector<FaultRequest> FileGets(const FaultServer& server);
std::vector<FaultRequest> BulkPosts(const FaultServer& server);
// files.xml with the declared size of `path` (as the list spells it) replaced.
void DeclareSize(QByteArray& xml, const QString& path, qint64 size);

class FetchTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Publishes `source_` into `server_` (again).
    void Publish();
    // One run of brelmar-update into `launcher_` against `base`.
    RunResult Update(const QString& base, const QStringList& extra = {});
    // The launcher folder without its data.dat, as a snapshot comparable to the source's.
    testing_support::FolderSnapshot LauncherFiles() const;
    QByteArray DataFile() const;  // bin/data.dat, null when missing

    QTemporaryDir root_;
    QString source_, server_, launcher_;
    // The runs' environment: this process's, with XDG_CONFIG_HOME in `root_` (no preferences
    // file unless a test writes one) and without BRELMAR_LIMIT_RATE.
    QProcessEnvironment environment_;
};

}  // namespace fetch_testing
