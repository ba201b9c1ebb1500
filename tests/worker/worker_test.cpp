// One update run of the worker against PHP's server: the list transfer, the verification and
// what reaches the fetch step, and the failures that end a run early.

#include "engine/check/check_files.h"
#include "engine/errors.h"
#include "engine/list/data_file.h"
#include "engine/net/fetch_plan.h"
#include "engine/run/update_run.h"
#include "support/data_record_printer.h"
#include "support/folder_snapshot.h"
#include "support/php_server.h"
#include "support/qt_printers.h"
#include "support/worker_fixture.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSet>

#include <cerrno>
#include <thread>

namespace {

using namespace engine;
using testing_support::ListEntry;
using testing_support::ListXml;
using testing_support::PhpServer;
using testing_support::WorkerTest;

// Builds an entry for the ordering tests. Its digest keeps the default value, since these entries
// are not compared with files on disk.
File Sized(const char* path, std::int64_t size, bool critical = false) {
    File f;
    f.path = QString::fromLatin1(path);
    f.size = size;
    f.critical = critical;
    f.timestamp = size;
    return f;
}

// The end marker is recognised by comparing the whole entry and is shown as "<end>", so its
// position can be checked along with the paths.
QStringList Paths(const std::vector<File>& files) {
    QStringList paths;
    for (const File& f : files) {
        paths << (f == endMarker ? QStringLiteral("<end>") : f.path);
    }
    return paths;
}

TEST(FetchOrder, LargeEntriesFirstInTheirOrder) {
    // The threshold itself still counts as small; one byte more makes an entry large.
    const std::int64_t small = SingleFetchThreshold, large = SingleFetchThreshold + 1;
    struct Row {
        const char* name;
        std::vector<File> in;
        QStringList want;
    };
    // Large entries are swapped into the next place from the front, so they keep their order while
    // small ones may not. From A C B D, swapping C with A gives C A B D, then D with A gives C D B
    // A.
    const Row rows[] = {
        {"A B C D",
         {Sized("A", 1), Sized("B", small), Sized("C", large), Sized("D", large)},
         {"C", "D", "A", "B"}},
        {"A C B D",
         {Sized("A", 1), Sized("C", large), Sized("B", 2), Sized("D", large)},
         {"C", "D", "B", "A"}},
        {"end marker stays last",
         {Sized("A", 1), Sized("C", large), endMarker},
         {"C", "A", "<end>"}},
        {"all large", {Sized("C", large), Sized("D", large + 5)}, {"C", "D"}},
        {"empty", {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // OrderForFetch works in place, so it gets a copy of the row's input.
        std::vector<File> files = row.in;
        OrderForFetch(files);
        EXPECT_EQ(Paths(files), row.want);
    }
}

TEST(FetchOrder, CriticalFirst) {
    std::vector<File> files{Sized("A", 1), Sized("C", 2, true), Sized("B", 3), Sized("D", 4, true)};
    PutCriticalFirst(files);
    // The same swapping as for large entries: C trades places with A, then D trades places with A,
    // which leaves A behind B. The order among the entries that are not critical is not kept.
    EXPECT_EQ(Paths(files), (QStringList{"C", "D", "B", "A"}));
}

TEST_F(WorkerTest, DataFileIsEightLittleEndianBytesBesideTheGame) {
    // The folder part is kept as given, backslash included, and the last component is replaced. A
    // game path without a folder gives a bare file name.
    EXPECT_EQ(DataFilePath(QStringLiteral("bin\\game.exe")), QStringLiteral("bin\\data.dat"));
    EXPECT_EQ(DataFilePath(QStringLiteral("game.exe")), QStringLiteral("data.dat"));
    EXPECT_EQ(ReadDataFile(QStringLiteral("game.exe")), 0);  // missing
    // This file is here for its folder: writing the record does not create bin, as the ENOENT at
    // the end of the test shows.
    WriteLocal(QStringLiteral("bin/keep"), {});
    ASSERT_EQ(WriteDataRecord(QStringLiteral("bin\\game.exe"), {0x0102030405060708, std::nullopt}),
              0);
    QFile file(launcher + QStringLiteral("/bin/data.dat"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The lowest byte comes first, so 0x0102030405060708 is stored as 08 07 06 05 04 03 02 01 on
    // every machine.
    EXPECT_EQ(file.readAll(), QByteArray::fromHex("0807060504030201"));
    EXPECT_EQ(ReadDataFile(QStringLiteral("bin/game.exe")), 0x0102030405060708);
    // A negative stamp must survive the round trip; 0 is the value that stands for "none".
    ASSERT_EQ(WriteDataRecord(QStringLiteral("game.exe"), {-2, std::nullopt}), 0);
    EXPECT_EQ(ReadDataFile(QStringLiteral("game.exe")), -2);
    // Five bytes cannot hold a stamp, so the file reads as 0, just like a missing one.
    WriteLocal(QStringLiteral("data.dat"), "short");
    EXPECT_EQ(ReadDataFile(QStringLiteral("game.exe")), 0);
    EXPECT_EQ(WriteDataRecord(QStringLiteral("nofolder/game.exe"), {1, std::nullopt}), ENOENT);
}

// Bytes 8-15 hold the rollback floor; readers of the stamp alone read the first 8.
TEST_F(WorkerTest, DataFileKeepsTheFloorBehindTheStamp) {
    WriteLocal(QStringLiteral("bin/keep"), {});
    ASSERT_EQ(WriteDataRecord(QStringLiteral("bin\\game.exe"), {0x0102030405060708, -3}), 0);
    QFile file(launcher + QStringLiteral("/bin/data.dat"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Sixteen bytes: the stamp as before, then the floor -3 in two's complement, lowest byte
    // first, which gives fd followed by seven ff.
    EXPECT_EQ(file.readAll(), QByteArray::fromHex("0807060504030201fdffffffffffffff"));
    EXPECT_EQ(ReadDataFile(QStringLiteral("bin/game.exe")), 0x0102030405060708);
    EXPECT_EQ(ReadDataRecord(QStringLiteral("bin/game.exe")),
              (DataRecord{0x0102030405060708, std::int64_t{-3}}));
    // Eight bytes (an older writer's): no floor.
    ASSERT_EQ(WriteDataRecord(QStringLiteral("bin/game.exe"), {7, std::nullopt}), 0);
    // The file held sixteen bytes before this write. The old floor of -3 must be gone with them,
    // not left behind the new stamp.
    EXPECT_EQ(ReadDataRecord(QStringLiteral("bin/game.exe")), (DataRecord{7, std::nullopt}));
    // A failed write answers its error and leaves the file as it was.
    EXPECT_EQ(WriteDataRecord(QStringLiteral("nofolder/game.exe"), {1, 1}), ENOENT);
}

// The stamp becomes the list's newest in every row, even when that is lower. The floor changes
// after a verified list alone, to the higher of the old floor and the newest stamp: 6 and 9 give
// 9, 12 and 9 stay at 12.
TEST(DataRecordRules, TheStampFollowsTheListAndOnlyVerifiedListsRaiseTheFloor) {
    const struct {
        const char* name;
        DataRecord before;
        std::int64_t listNewest;
        bool verified;
        DataRecord after;
    } rows[] = {
        {"newer unsigned list", {5, std::nullopt}, 9, false, {9, std::nullopt}},
        // The server's stamps went back: the run checked everything, so the list's newest holds.
        {"stamps went back", {0x7fffffffffffffff, std::nullopt}, 9, false, {9, std::nullopt}},
        {"unsigned run keeps the floor", {5, std::int64_t{20}}, 30, false, {30, std::int64_t{20}}},
        {"first verified list sets it", {5, std::nullopt}, 9, true, {9, std::int64_t{9}}},
        {"verified list raises it", {5, std::int64_t{6}}, 9, true, {9, std::int64_t{9}}},
        // Only reachable through a stamp below the floor that the refusal let pass: never down.
        {"never lower", {5, std::int64_t{12}}, 9, true, {9, std::int64_t{12}}},
        {"negative stamps compare as numbers",
         {-5, std::nullopt},
         -9,
         true,
         {-9, std::int64_t{-9}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RecordAfterRun(row.before, row.listNewest, row.verified), row.after);
    }
}

// A quick check passes over files whose stamps are not above the stored one. If the list's newest
// stamp is lower than the stored one, changed files could be missed that way, so a full check is
// needed. Equal stamps still allow the quick one.
TEST(DataRecordRules, QuickCheckOnlyWhileTheListIsNotOlderThanTheStoredStamp) {
    EXPECT_TRUE(QuickCheckAllowed(false, 5, 5));
    EXPECT_TRUE(QuickCheckAllowed(false, 5, 6));
    EXPECT_FALSE(QuickCheckAllowed(false, 5, 4));  // went back
    // Two values next to each other at the top of the range: the comparison has to be exact there
    // too.
    EXPECT_FALSE(QuickCheckAllowed(false, 0x7fffffffffffffff, 0x7ffffffffffffffe));
    EXPECT_FALSE(QuickCheckAllowed(true, 5, 6));   // asked for
    EXPECT_FALSE(QuickCheckAllowed(false, 0, 6));  // none stored
    // Only 0 means that no stamp is stored; a negative stamp is a real one and is compared as a
    // number.
    EXPECT_TRUE(QuickCheckAllowed(false, -7, -7));
}

// A server folder with files.xml for `entries`, served for the test.
class ServedWorkerTest : public WorkerTest {
protected:
    // The list is written and closed before the server starts, so a request cannot meet a
    // half-written file.
    void Serve(const std::vector<ListEntry>& entries) {
        QFile list(server + QStringLiteral("/files.xml"));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write(ListXml(entries));
        list.close();
        php = std::make_unique<PhpServer>(server);
    }
    // Uses the path and content of an entry alone. Stamps and flags exist in the list, not in the
    // local files.
    void PutLocal(const std::vector<ListEntry>& entries) {
        for (const ListEntry& e : entries) {
            WriteLocal(e.path, e.content);
        }
    }
    QStringList Handed() const { return Paths(fetch.handed); }
    // A member of the derived class, so it is destroyed before the WorkerTest members that hold
    // the folders.
    std::unique_ptr<PhpServer> php;
};

// After path and content come the stamp, the critical flag and the once flag. The entries are not
// in path order, which lets the tests see the sorting, and the newest stamp is 0x30.
const std::vector<ListEntry> Client{
    {"Data\\b.bin", "bee bee bee", 0x30},
    {"a.txt", "alpha", 0x20},
    {"Data\\crit.dll", "critical bytes", 0x10, true},
    {"options.ini", "user settings", 0x05, false, true},
};

TEST_F(ServedWorkerTest, EmptyFolderHandsEveryEntryToTheFetchStep) {
    Serve(Client);
    Run(php->baseAddress());
    ASSERT_TRUE(fetch.fetchCalled);
    // Sorted by path, then the critical entry swapped to the front; the end marker last.
    EXPECT_EQ(Handed(),
              (QStringList{"Data\\crit.dll", "Data\\b.bin", "a.txt", "options.ini", "<end>"}));
    // The content lengths in sorted order, 43 bytes together; the end marker adds nothing.
    EXPECT_EQ(fetch.handedBytes, 11 + 5 + 14 + 13);
    // The stand-in fetch succeeded: the newest stamp is recorded.
    EXPECT_EQ(window->storedStamp, 0x30);
    EXPECT_EQ(ReadDataFile(QStringLiteral("game.exe")), 0x30);
    EXPECT_TRUE(window->startButton.Enabled() && window->checkButton.Enabled());
    EXPECT_EQ(window->taskbarObject.states.back(), TaskbarState::NoProgress);
    EXPECT_TRUE(boxes.requests().empty());
}

TEST_F(ServedWorkerTest, CurrentFolderIsSettledInBothModes) {
    Serve(Client);
    PutLocal(Client);
    // Both modes must come to the same result: the full one reads the files, the quick one starts
    // from a stored stamp equal to the list's newest.
    for (bool full : {true, false}) {
        SCOPED_TRACE(full ? "full" : "quick");
        // A new window for each mode, so the texts and bar positions checked below come from this
        // run.
        window = std::make_unique<testing_support::FakeWindow>();
        window->storedStamp = full ? 0 : 0x30;
        Run(php->baseAddress(), full);
        // With nothing to fetch, not even the end marker is handed over.
        EXPECT_TRUE(fetch.handed.empty());
        EXPECT_EQ(fetch.handedBytes, 0);
        EXPECT_EQ(window->status.Tag(), 7);
        EXPECT_EQ(window->status.Text(), LoadString(7));
        // With everything current the list's newest stamp is the one applied.
        EXPECT_EQ(window->storedStamp, 0x30);
        EXPECT_EQ(window->totalBar.Position(), 1);
        EXPECT_EQ(window->totalBar.Max(), 1);
    }
}

TEST_F(ServedWorkerTest, ChecksFollowTheDecisionTable) {
    // In a quick check, entries with stamps up to the stored 100 are taken as current when their
    // file exists, so changed50 goes unnoticed. Critical entries are compared regardless of their
    // stamp, and once-entries are fetched only if missing. The last flag of newerUnlisted leaves
    // the unpacked size out of its list entry.
    const std::vector<ListEntry> listed{
        {"same100", "same", 100},
        {"same101", "same", 101},
        {"changed50", "new content", 50},
        {"crit50ok", "critical", 50, true},
        {"crit50bad", "critical", 50, true},
        {"oncePresent", "listed", 200, false, true},
        {"onceMissing", "listed", 200, false, true},
        {"missing", "x", 10},
        // Stamps above the stored one: read when the file has the listed unpacked size.
        {"newerSameSize", "abcd", 150},
        {"newerOtherSize", "longer content", 150},
        {"newerUnlisted", "same", 150, false, false, false},
    };
    Serve(listed);
    // onceMissing and missing are left out on purpose. "tampered" is as long as "critical", and
    // "wxyz" as long as "abcd", so in those two cases the size agrees and the digest has to show
    // the change.
    PutLocal({{"same100", "same"},
              {"same101", "same"},
              {"changed50", "old content"},
              {"crit50ok", "critical"},
              {"crit50bad", "tampered"},
              {"oncePresent", "the user's own"},
              {"newerSameSize", "wxyz"},
              {"newerOtherSize", "short"},
              {"newerUnlisted", "same"}});
    struct Row {
        const char* name;
        bool full;
        std::int64_t stored;
        int checkers;
        QSet<QString> fetched;
    };
    // "same101" is above the stored stamp, but its file has the listed size and digest.
    const QSet<QString> quick{"crit50bad",     "onceMissing",    "missing",
                              "newerSameSize", "newerOtherSize", "newerUnlisted"};
    // Compared with the quick set, changed50 joins because its content is now read, and
    // newerUnlisted drops out because its digest turns out to match.
    const QSet<QString> full{"changed50", "crit50bad",     "onceMissing",
                             "missing",   "newerSameSize", "newerOtherSize"};
    // The quick and full cases come in pairs that differ in the checkers value alone: the number
    // of threads must not change what is fetched.
    const Row rows[] = {
        {"quick, stored 100", false, 100, 0, quick},
        {"quick, one thread", false, 100, 1, quick},
        {"full", true, 100, 0, full},
        {"full, one thread", true, 100, 1, full},
        {"stored 0 is a full check", false, 0, 0, full},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        window = std::make_unique<testing_support::FakeWindow>();
        // Set again for each row, because a successful run replaces the stored stamp with the
        // list's newest.
        window->storedStamp = row.stored;
        Run(php->baseAddress(), row.full, row.checkers);
        QStringList handed = Handed();
        // Stops the test here if nothing was handed over, since takeLast and first need a
        // non-empty list.
        ASSERT_FALSE(handed.isEmpty());
        EXPECT_EQ(handed.takeLast(), QStringLiteral("<end>"));
        // Compared as sets: the swaps that bring critical entries forward disturb the order of the
        // others.
        EXPECT_EQ(QSet<QString>(handed.begin(), handed.end()), row.fetched);
        EXPECT_EQ(handed.first(), QStringLiteral("crit50bad"));  // critical entries first
        std::int64_t bytes = 0;
        for (const File& f : fetch.handed) {
            bytes += f.size;
        }
        EXPECT_EQ(fetch.handedBytes, bytes);
        // The total bar counted the entries.
        EXPECT_TRUE(window->totalBar.changes.contains(QStringLiteral("max %1").arg(listed.size())));
    }
    // The user's own once-file was left alone.
    QFile once(launcher + QStringLiteral("/oncePresent"));
    ASSERT_TRUE(once.open(QIODevice::ReadOnly));
    EXPECT_EQ(once.readAll(), QByteArray("the user's own"));
}

TEST_F(ServedWorkerTest, ListTransferReportsItsProgress) {
    Serve(Client);
    PutLocal(Client);
    const qint64 length = QFile(server + QStringLiteral("/files.xml")).size();
    Run(php->baseAddress(), true);
    // Both bars counted against the announced length.
    ASSERT_GE(window->fileBar.changes.size(), 3);
    // The bar goes back to 0 before it gets its new maximum, the list's length in bytes.
    EXPECT_EQ(window->fileBar.changes.mid(0, 2),
              (QStringList{"pos 0", QStringLiteral("max %1").arg(length)}));
    EXPECT_TRUE(window->fileBar.changes.contains(QStringLiteral("pos %1").arg(length)));
    // The first amount shown is already the full length, because a list this small arrives in one
    // piece.
    EXPECT_EQ(window->download.texts.first(),
              ListAmountText(static_cast<double>(length), static_cast<double>(length)));
    // The speed starts out empty and is filled in afterwards. The size test comes first so that
    // the two texts can be read.
    EXPECT_TRUE(window->speed.texts.size() >= 2 && window->speed.texts[0].isEmpty());
    EXPECT_TRUE(window->speed.texts[1].endsWith(QStringLiteral("B/s")));
    // Status texts in order: the list, cleared, checking, cleared, up to date.
    EXPECT_EQ(window->status.texts,
              (QStringList{LoadString(8), {}, LoadString(1), {}, LoadString(7)}));
    EXPECT_FALSE(window->download.Visible());
    EXPECT_FALSE(window->speed.Visible());
}

TEST_F(ServedWorkerTest, SpeaksTheWindowsLanguage) {
    Serve(Client);
    window = std::make_unique<testing_support::FakeWindow>(LanguageSpanish);
    Run(php->baseAddress());
    // The Spanish texts lie 200 above the default ones: 208 is the list text 8, and 201 the
    // checking text 1.
    EXPECT_EQ(window->status.texts.first(), LoadString(208));
    EXPECT_TRUE(window->status.texts.contains(LoadString(201)));
}

TEST_F(ServedWorkerTest, FailedListsEndTheRunWithoutChangingAnything) {
    struct Row {
        const char* name;
        QByteArray list;  // empty: no files.xml (the server answers 404)
        bool serve;
        const char* caption;
        int tag;
    };
    const Row rows[] = {
        {"unreachable", {}, false, "Unable to download...", 3},
        {"404", {}, true, "Unable to download...", 3},
        {"malformed", "<files><file path=\"a\"", true, "Error in XML file!", 8},
    };
    PutLocal({{"a.txt", "alpha"}});
    window->storedStamp = 5;
    // Written before the snapshot, so the comparison at the end of each row also proves that
    // data.dat was not rewritten.
    ASSERT_EQ(WriteDataRecord(QStringLiteral("game.exe"), {5, std::nullopt}), 0);
    const auto before = testing_support::Snapshot(launcher);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes the list of the row before; without this, the 404 row would depend on its place
        // in the table.
        QFile::remove(server + QStringLiteral("/files.xml"));
        if (!row.list.isEmpty()) {
            QFile list(server + QStringLiteral("/files.xml"));
            ASSERT_TRUE(list.open(QIODevice::WriteOnly));
            list.write(row.list);
        }
        php.reset();
        QString base =
            QStringLiteral("http://127.0.0.1:%1/").arg(testing_support::FreeLoopbackPort());
        if (row.serve) {
            php = std::make_unique<PhpServer>(server);
            base = php->baseAddress();
        }
        // Clears the earlier row's message box, so that the count of one below holds for this run.
        boxes.clear();
        window = std::make_unique<testing_support::FakeWindow>();
        window->storedStamp = 5;
        Run(base);
        EXPECT_FALSE(fetch.fetchCalled);
        ASSERT_EQ(boxes.requests().size(), 1u);
        EXPECT_EQ(boxes.requests()[0].caption, QString::fromLatin1(row.caption));
        EXPECT_EQ(boxes.requests()[0].icon, platform::DialogIcon::Error);
        EXPECT_EQ(window->status.Tag(), row.tag);
        // A failed download shows text 3. After a malformed list the tag is still 8, the one for
        // loading the list, while its text has been cleared.
        EXPECT_EQ(window->status.Text(), row.tag == 3 ? LoadString(3) : QString());
        // The end steps ran: the full-check button allows a new attempt.
        EXPECT_TRUE(window->checkButton.Enabled());
        EXPECT_EQ(window->storedStamp, 5);
        EXPECT_EQ(testing_support::Describe(before, testing_support::Snapshot(launcher)),
                  QString());
    }
}

TEST_F(ServedWorkerTest, AnInvalidDigestIsShownAndLeavesTheButtonsDisabled) {
    QFile list(server + QStringLiteral("/files.xml"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    // The XML itself is well-formed; it is the digest "xyz" that cannot be read. This takes a
    // different path from the malformed list above, and the end steps that enable the buttons do
    // not run.
    list.write("<files><file path=\"a\" hash=\"xyz\" size=\"1\"/></files>");
    list.close();
    php = std::make_unique<PhpServer>(server);
    Run(php->baseAddress());
    ASSERT_EQ(boxes.requests().size(), 1u);
    EXPECT_EQ(boxes.requests()[0].text, QStringLiteral("Invalid hash: xyz"));
    EXPECT_FALSE(window->startButton.Enabled());
    EXPECT_FALSE(window->checkButton.Enabled());
    EXPECT_FALSE(fetch.fetchCalled);
}

TEST_F(ServedWorkerTest, AStopRequestSkipsVerificationAndFetch) {
    Serve(Client);
    // Built here instead of through Run, because the stop has to be requested before the worker
    // starts.
    worker = std::make_unique<engine::UpdateWorker>(
        window->Settings(php->baseAddress()), &window->taskbar, &window->storedStamp, fetch.Step());
    worker->RequestStop();
    window->RunToEnd(*worker);
    EXPECT_FALSE(fetch.fetchCalled);
    // Text 1 announces the check, so its absence shows that verification did not begin.
    EXPECT_FALSE(window->status.texts.contains(LoadString(1)));
    EXPECT_TRUE(window->checkButton.Enabled());
    // The stamp stays at 0: recording the list's newest would claim files that were neither
    // checked nor fetched.
    EXPECT_EQ(window->storedStamp, 0);
}

// CheckFiles on its own: the claim loop over many entries with many threads.
TEST_F(WorkerTest, ManyThreadsAndOneGiveTheSameResult) {
    std::vector<File> listed;
    // The remainder by 3 decides the local file: 0 missing, 1 current, 2 changed. That makes 100
    // of each kind, so 200 of the 300 entries need fetching.
    for (int i = 0; i < 300; ++i) {
        const QByteArray content = QByteArray::number(i);
        const QString path = QStringLiteral("f%1").arg(i);
        if (i % 3 != 0) {
            WriteLocal(path, i % 3 == 1 ? content : QByteArray("changed"));
        }
        File f;
        f.path = path;
        // Sizes differ from entry to entry, so swapping one entry for another in the result would
        // also change the byte total.
        f.size = i + 1;
        f.timestamp = i;
        f.critical = i % 7 == 0;
        const QByteArray md5 = QCryptographicHash::hash(content, QCryptographicHash::Md5);
        std::copy(md5.begin(), md5.end(), f.hash.begin());
        listed.push_back(f);
    }
    QStringList first;
    std::int64_t firstBytes = -1;
    for (int threads : {1, 2, 8, 32}) {
        SCOPED_TRACE(threads);
        window = std::make_unique<testing_support::FakeWindow>();
        // Check replaces the vector's content with its result, so each thread count starts from a
        // copy of the full list.
        std::vector<File> files = listed;
        Check(files, false, 0, threads);
        QStringList paths = Paths(files);
        // Sorted before comparing, since the test asks for the same entries and not for the same
        // order.
        std::sort(paths.begin(), paths.end());
        // The run with one thread supplies the reference for the others. Its 201 paths are the 100
        // missing files, the 100 changed ones and the end marker.
        if (first.isEmpty()) {
            first = paths;
            firstBytes = checkedBytes;
            EXPECT_EQ(paths.size(), 200 + 1);
        }
        EXPECT_EQ(paths, first);
        EXPECT_EQ(checkedBytes, firstBytes);
        EXPECT_EQ(window->check.offThread.load(), 0);
    }
}

TEST_F(WorkerTest, EmptyListLeavesAnEmptyVector) {
    std::vector<File> files;
    Check(files, true, 5);
    // An empty list stays empty: no end marker is added when there is nothing to fetch.
    EXPECT_TRUE(files.empty());
    EXPECT_EQ(checkedBytes, 0);
    EXPECT_EQ(window->totalBar.Max(), 0);
}

}  // namespace
