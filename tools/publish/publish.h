#pragma once
// Turns a game client folder into an update server folder: files.xml, the bzip2 form of every
// file at its path + ".bz2", and the bulk script download.php.
//
// Publishing again into the same folder keeps what did not change: an unchanged file keeps its
// time stamp and its compressed file is not rewritten; a new or changed file gets a time stamp
// above every stamp of the earlier list, so the launcher's quick check stays sound; files gone
// from the source leave the list and their compressed files are removed.
//
// Nothing in the output folder is half-written: every file is written under a temporary name
// and moved into place once all of them are ready; files.xml comes last. Any refusal or failure
// before that leaves the output folder as it was.
//
// A successful publish also leaves a cache of what it learnt of each source file (see
// publish_cache.h), so the next one reads only what changed.

#include "publish/publish_error.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace publish {

struct Progress {
    int filesDone = 0;
    int filesTotal = 0;
    std::int64_t bytesDone = 0;  // of the source files
    std::int64_t bytesTotal = 0;
};

struct Options {
    QString sourceDir;
    QString outputDir;          // created when missing; must not lie inside the source or hold it
    QStringList criticalGlobs;  // see MatchesGlob
    QStringList onceGlobs;
    QString selfPath;    // the launcher, relative to sourceDir (either separator); empty: none
    QString scriptPath;  // the download.php that is copied into outputDir
    int workers = 0;     // threads that hash and compress; 0: one per processor
    // The private key file (brelmar-publish keygen) that signs the list: files.xml.sig is
    // written beside files.xml and every entry gets a "sha256" attribute. Empty: an unsigned
    // list, and an earlier files.xml.sig is removed (it would no longer match).
    QString signKeyPath;
    // With a key: the list expires this many days from now ("expires" on the document element,
    // UTC, to the second). 0: it does not expire.
    int expiresDays = 0;
    // Read every file, trusting no cache of an earlier publish.
    bool rehash = false;
    // The wall clock in nanoseconds since the epoch, for the cache's records; empty: the
    // system's.
    std::function<std::int64_t()> clockNs;
    // Called after each file, from the worker threads, one call at a time.
    std::function<void(const Progress&)> progress;
};

struct Summary {
    int files = 0;            // entries of the new list
    int written = 0;          // compressed files written (new or changed)
    int unchanged = 0;        // kept with their time stamps
    int removed = 0;          // entries of the earlier list gone from the source
    std::int64_t stamp = 0;   // the time stamp given to new and changed files
    QStringList unusedGlobs;  // --critical or --once patterns that matched no file
    QString publicKey;        // the signing key's public text form; empty: unsigned
    QString expires;          // the list's "expires" text; empty: none
};

// Throws PublishError with a text for the operator.
Summary Publish(const Options& options);

// files.xml.sig beside files.xml.
inline const QString SignatureName = QStringLiteral("files.xml.sig");

// The download.php that the tool copies: beside the program (a build folder), else in the
// installed data folder relative to it (<prefix>/share/brelmar from <prefix>/bin), so any
// prefix works. Empty when none is there.
QString FindDownloadScript(const QString& programDir);

}  // namespace publish
