#pragma once
// A source folder and an output folder in a temporary place, and the helpers both publish
// suites use: writing files, publishing, reading the published list back as the launcher does.

#include "engine/list/file_list.h"
#include "publish/publish.h"
#include "support/bunzip.h"
#include "support/bytes.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>

#include <gtest/gtest.h>

namespace publish_testing {

// The script of the source tree: what the tool copies into every output folder.
QString ScriptInSourceTree();

using testing_support::Bunzip;
using testing_support::RandomBytes;
using testing_support::ReadAll;

// `body` as the launcher's reader takes it, which must accept it whole: no error, and no name
// cut short.
engine::UpdateList ReadAcceptedList(const QByteArray& body);
// The greatest time stamp among the entries of the list `body`, or 0 when none is greater.
std::int64_t NewestEntryStamp(const QByteArray& body);

// A source and an output folder of their own; usable inside a test body for one row of a table.
class PublishFolders {
public:
    // Writes `content` at `relative` (with `/`) below the source folder, making its folders.
    void Write(const QString& relative, const QByteArray& content);
    QString SourcePath(const QString& relative) const { return source_.path() + '/' + relative; }
    QString OutputPath(const QString& relative = {}) const {
        return relative.isEmpty() ? output_.path() + QStringLiteral("/out")
                                  : output_.path() + QStringLiteral("/out/") + relative;
    }

    // Options for this fixture's folders and the script of the source tree.
    publish::Options Options() const;
    publish::Summary Publish(publish::Options options);
    publish::Summary Publish() { return Publish(Options()); }

    // The published list read by the launcher's own reader.
    struct List {
        engine::FileSet entries;
        engine::File self;
    };
    List ReadList() const;
    const engine::File* Find(const List& list, const QString& path) const;

    QTemporaryDir source_;
    QTemporaryDir output_;
    QTemporaryDir elsewhere_;  // a folder outside the source
};

class PublishFixture : public ::testing::Test, public PublishFolders {};

}  // namespace publish_testing
