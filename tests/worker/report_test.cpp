// The report record, its apply order, the text formats and the built-in text table.

#include "engine/report/pending_report.h"
#include "engine/report/report_observer.h"
#include "engine/report/texts.h"
#include "support/fake_window.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace {

using namespace engine;
using testing_support::FakeWindow;

// Each row's text is formatted while the table is built, then compared in the loop below.
// EXPECT_EQ lets the later rows run after a failure, and the trace names the row that failed.
TEST(TextFormats, MatchTheGivenTexts) {
    struct Row {
        const char* name;
        QString got;
        const char* want;
    };
    // Units are decimal and picked for each amount by itself, so 52400000 of 1500000000 reads "52
    // MB / 1.5 GB". Stream amounts turn to GB only above 1000000000: that very value still reads
    // "1000 MB", one byte more reads "1.0 GB". Speeds pick the unit before rounding, so 999.6
    // gives "1000 B/s" and 999999 gives "1000 KB/s". Percent needs a positive total; 0 and -1 both
    // give "0%".
    const Row rows[] = {
        {"list amount", ListAmountText(340000, 1200000), "0.3 MB / 1.2 MB"},
        {"list amount, no total", ListAmountText(60000, 0), "0.1 MB / 0.0 MB"},
        {"stream MB/GB", StreamAmountText(52400000, 1500000000), "52 MB / 1.5 GB"},
        {"stream GB/GB", StreamAmountText(2000000000, 3000000000), "2.0 GB / 3.0 GB"},
        {"stream exactly 1 GB", StreamAmountText(1000000000, 1000000000), "1000 MB / 1000 MB"},
        {"stream above 1 GB", StreamAmountText(1000000001, 1000000001), "1.0 GB / 1.0 GB"},
        {"percent 3", PercentText(52400000, 1500000000), "3%"},
        {"percent 1 of 300", PercentText(1, 300), "0%"},
        {"percent 1 of 3", PercentText(1, 3), "33%"},
        {"percent 3 of 3", PercentText(3, 3), "100%"},
        {"percent without total", PercentText(10, 0), "0%"},
        {"percent of unknown size", PercentText(10, -1), "0%"},
        {"speed 999", SpeedText(999), "999 B/s"},
        {"speed 999.4", SpeedText(999.4), "999 B/s"},
        {"speed 999.6", SpeedText(999.6), "1000 B/s"},
        {"speed 1000", SpeedText(1000), "1 KB/s"},
        {"speed 999999", SpeedText(999999), "1000 KB/s"},
        {"speed 1000000", SpeedText(1000000), "1.0 MB/s"},
        {"speed not a number", SpeedText(std::numeric_limits<double>::quiet_NaN()), "nan MB/s"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.got, QString::fromUtf8(row.want));
    }
}

TEST(PendingReport, SettersChainAndKeepTheLastValue) {
    PendingReport fields;
    // Every setter returns the record, which is what lets the calls chain. The second status text
    // replaces the first before anything is applied, so "a" would never reach a window.
    fields.SetStatusText(QStringLiteral("a")).SetStatusText(QStringLiteral("b")).SetFileMax(7);
    EXPECT_EQ(fields.statusText.value, QStringLiteral("b"));
    EXPECT_TRUE(fields.statusText.pending);
    EXPECT_TRUE(fields.fileMax.pending);
    // Setting one field must not mark its neighbours: the file bar's maximum is pending here, its
    // position is not.
    EXPECT_FALSE(fields.filePosition.pending);
    EXPECT_FALSE(fields.speedText.pending);
}

// Moving into a record and taking from an older one, for every mix of pending and not: what
// each side holds afterwards.
TEST(Pending, MoveIntoAndTakeOlder) {
    // A field's value and flag side by side, so that one comparison checks both and a row can
    // state them together.
    struct Side {
        int value;
        bool pending;
        bool operator==(const Side&) const = default;
    };
    // Writes value and flag directly, because the rows also need fields that hold a value without
    // being pending.
    const auto make = [](Side side) {
        Pending<int> field;
        field.value = side.value;
        field.pending = side.pending;
        return field;
    };
    const auto seen = [](const Pending<int>& field) { return Side{field.value, field.pending}; };
    struct Row {
        const char* name;
        Side self, other;
        Side selfAfterMove, otherAfterMove;  // self.MoveInto(other)
        Side selfAfterTake, otherAfterTake;  // self.TakeOlder(other)
    };
    // MoveInto overwrites the other side only if this side is pending, and then clears this flag
    // but keeps the value: {1, true} into {2, true} leaves {1, false} and {1, true}. TakeOlder
    // copies the other value only if this side is not pending. It clears the other's flag in
    // either case, so with both pending the older 2 is dropped for good.
    const Row rows[] = {
        {"both pending", {1, true}, {2, true}, {1, false}, {1, true}, {1, true}, {2, false}},
        {"only this pending", {1, true}, {2, false}, {1, false}, {1, true}, {1, true}, {2, false}},
        {"only the other pending",
         {1, false},
         {2, true},
         {1, false},
         {2, true},
         {2, true},
         {2, false}},
        {"neither pending", {1, false}, {2, false}, {1, false}, {2, false}, {1, false}, {2, false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Pending<int> self = make(row.self);
        Pending<int> other = make(row.other);
        self.MoveInto(other);
        EXPECT_EQ(seen(self), row.selfAfterMove);
        EXPECT_EQ(seen(other), row.otherAfterMove);
        // MoveInto has changed both fields, so they are built again; otherwise TakeOlder would
        // start from the result of the move and not from the row.
        self = make(row.self);
        other = make(row.other);
        self.TakeOlder(other);
        EXPECT_EQ(seen(self), row.selfAfterTake);
        EXPECT_EQ(seen(other), row.otherAfterTake);
    }
}

// Every field of the record takes part in moving and taking, each on its own.
TEST(PendingReport, MovesAndTakesEveryFieldOnItsOwn) {
    // The two records together set all eight fields and overlap only in the status text. A field
    // left out of TakeOlderPending or MovePendingInto therefore shows up below as a wrong value or
    // a wrong flag.
    PendingReport newer;
    newer.SetFilePosition(1).SetTotalPosition(3).SetStatusText(QStringLiteral("s"));
    newer.SetPercentText(QStringLiteral("p"));
    PendingReport older;
    older.SetFileMax(2).SetTotalMax(4).SetStatusText(QStringLiteral("old"));
    older.SetDownloadText(QStringLiteral("d")).SetSpeedText(QStringLiteral("v"));
    newer.TakeOlderPending(older);
    EXPECT_EQ(newer.filePosition.value, 1);
    EXPECT_EQ(newer.fileMax.value, 2);
    EXPECT_EQ(newer.totalPosition.value, 3);
    EXPECT_EQ(newer.totalMax.value, 4);
    // Pending on both sides, so the newer text stays and "old" is lost.
    EXPECT_EQ(newer.statusText.value, QStringLiteral("s"));
    EXPECT_EQ(newer.downloadText.value, QStringLiteral("d"));
    EXPECT_EQ(newer.percentText.value, QStringLiteral("p"));
    EXPECT_EQ(newer.speedText.value, QStringLiteral("v"));

    PendingReport into;
    newer.MovePendingInto(into);
    // No flag may survive in either source. The older record was emptied by the take, including
    // the status text that lost, and the newer one by the move. A flag left behind would show the
    // same value a second time.
    for (const bool pending :
         {older.filePosition.pending, older.fileMax.pending, older.totalPosition.pending,
          older.totalMax.pending, older.statusText.pending, older.downloadText.pending,
          older.percentText.pending, older.speedText.pending, newer.filePosition.pending,
          newer.fileMax.pending, newer.totalPosition.pending, newer.totalMax.pending,
          newer.statusText.pending, newer.downloadText.pending, newer.percentText.pending,
          newer.speedText.pending}) {
        EXPECT_FALSE(pending);
    }
    // The target started empty, so all eight flags must have come through the move, including
    // those the newer record had itself only just taken.
    EXPECT_TRUE(into.filePosition.pending && into.fileMax.pending && into.totalPosition.pending &&
                into.totalMax.pending && into.statusText.pending && into.downloadText.pending &&
                into.percentText.pending && into.speedText.pending);
    // These two values travelled through both steps: from the older record to the newer one, and
    // from there into the target.
    EXPECT_EQ(into.fileMax.value, 2);
    EXPECT_EQ(into.speedText.value, QStringLiteral("v"));
}

class ApplyReportTest : public ::testing::Test {
protected:
    // Must be declared before the settings, which are made from it: members are initialised in the
    // order they are declared.
    FakeWindow window;
    DownloadSettings settings = window.Settings(QStringLiteral("http://x/"));
};

TEST_F(ApplyReportTest, AppliesPendingValuesInOrderAndClearsFlags) {
    PendingReport fields;
    // The maximum is set before the position on purpose: the order in which the window sees them
    // comes from ApplyReport, not from the order of the setter calls.
    fields.SetFileMax(10).SetFilePosition(4).SetSpeedText(QStringLiteral("1 KB/s"));
    // No total position is pending here, and the report is applied without a taskbar.
    ApplyReport(fields, settings, nullptr);
    // The position goes first, then the maximum.
    EXPECT_EQ(window.fileBar.changes, (QStringList{"pos 4", "max 10"}));
    EXPECT_EQ(window.speed.Text(), QStringLiteral("1 KB/s"));
    // The cleared flags are what turn the second ApplyReport below into a call that does nothing.
    EXPECT_FALSE(fields.fileMax.pending || fields.filePosition.pending || fields.speedText.pending);

    // Nothing pending: nothing touched.
    ApplyReport(fields, settings, window.taskbar);
    // Still the two changes and the one text of the first call.
    EXPECT_EQ(window.fileBar.changes.size(), 2);
    EXPECT_EQ(window.speed.texts.size(), 1);
    EXPECT_TRUE(window.taskbarObject.values.empty());
}

TEST_F(ApplyReportTest, TaskbarFollowsTheTotalBarBeforeItsNewMaximum) {
    PendingReport fields;
    // The maximum the bar has before the report is applied; the taskbar is expected to be given
    // this one.
    window.totalBar.SetMax(100);
    fields.SetTotalPosition(50).SetTotalMax(200);
    ApplyReport(fields, settings, window.taskbar);
    ASSERT_EQ(window.taskbarObject.values.size(), 1u);
    // The position is applied first, then the taskbar is told, then the new maximum is set. It
    // therefore gets 50 of 100 and not 50 of 200, although the bar itself ends at 50 of 200.
    EXPECT_EQ(window.taskbarObject.values[0], (std::pair<std::uint64_t, std::uint64_t>(50, 100)));
    EXPECT_EQ(window.totalBar.Position(), 50);
    EXPECT_EQ(window.totalBar.Max(), 200);
}

TEST_F(ApplyReportTest, ButtonsAndLabelsGoThroughTheWindowThread) {
    // Called on the thread that made the window, so nobody has to serve the queue for it.
    ApplyButtons(settings, false);
    EXPECT_FALSE(window.startButton.Enabled());
    EXPECT_FALSE(window.checkButton.Enabled());
    // Called from another thread, the change has to pass through the window's queue.
    std::thread worker([&] { SetLabelVisible(window.queue, &window.download, true); });
    // Serves the queue until the label is visible. This has to come before the join: joining first
    // would leave nobody to serve the call the worker has handed over.
    window.queue.Run([&] { return window.download.Visible(); });
    worker.join();
    EXPECT_TRUE(window.download.Visible());
    EXPECT_EQ(window.check.offThread.load(), 0);
}

// A transfer's progress reaches the window without the worker waiting for it: a window thread
// that serves nothing for a while does not hold the transfer up, it then shows the latest values
// in one apply, and a waiting apply (a status change) shows progress still on its way first.
TEST_F(ApplyReportTest, TransferProgressNeverWaitsForTheWindowThread) {
    PendingReport report;
    ReportObserver adapter(settings, report, &window.taskbar);
    // The three flags fix the order of the two threads: blocksDone says that the first thousand
    // blocks are reported, statusAsked lets the worker go on, and finished ends the window
    // thread's last wait.
    std::atomic<bool> blocksDone{false};
    std::atomic<bool> statusAsked{false};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        for (std::int64_t i = 1; i <= 1000; ++i) {
            TransferProgress progress;
            // The last of these blocks has 100000 fetched bytes and 1000 file bytes. The first
            // number is expected on the total bar, the second on the file bar.
            progress.fetchBytes = i * 100;
            progress.fileBytes = i;
            progress.totalBytes = 100000;
            adapter.BytesReceived(progress);
        }
        blocksDone = true;
        // Holds the worker until the first apply has been checked; without it the last block could
        // be merged into that apply and the expected 100000 would be missed.
        while (!statusAsked) {
            std::this_thread::yield();
        }
        TransferProgress last;
        // Differs from every earlier value, so the bar shows which block it got. It is above the
        // total of 100000 and is still expected to arrive unchanged.
        last.fetchBytes = 100050;
        last.fileBytes = 1001;
        last.totalBytes = 100000;
        adapter.BytesReceived(last);
        adapter.StatusChanged(std::nullopt, QStringLiteral("next file"));
        // Waits for the window thread and takes the progress reported just before along with the
        // status text.
        adapter.Apply();
        finished = true;
        // Wakes the window thread so that it looks at finished again; the flag alone puts nothing
        // in the queue.
        window.queue.Wake();
    });
    // The window thread serves nothing until every block has been reported.
    for (int waited = 0; !blocksDone && waited < 2000; ++waited) {
        // At most 2000 sleeps of 5 ms, about ten seconds, so a worker that is held up ends in the
        // assertion below and not in an endless wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(blocksDone) << "the worker waited for the window thread";
    EXPECT_TRUE(window.totalBar.changes.isEmpty());
    window.queue.RunPending();
    // One apply with the latest values.
    EXPECT_EQ(window.totalBar.changes, QStringList{QStringLiteral("pos 100000")});
    EXPECT_EQ(window.fileBar.Position(), 1000);
    EXPECT_EQ(window.download.Text(), StreamAmountText(100000, 100000));

    statusAsked = true;
    // The worker's Apply needs this thread to serve it, so the queue runs until finished is set,
    // and only then is the worker joined.
    window.queue.Run([&] { return finished.load(); });
    worker.join();
    EXPECT_EQ(window.totalBar.Position(), 100050);
    EXPECT_EQ(window.fileBar.Position(), 1001);
    EXPECT_EQ(window.status.Text(), QStringLiteral("next file"));
    // The queued call of the last block found its values shown already.
    window.queue.RunPending();
    // Two changes in all, "pos 100000" and the later 100050; the leftover call must not add a
    // third.
    EXPECT_EQ(window.totalBar.changes.size(), 2);
    EXPECT_EQ(window.check.offThread.load(), 0);
}

// A million progress events of the list and of a fetch while the window thread serves nothing:
// the worker never waits, and one call waits for the window, not a million.
TEST_F(ApplyReportTest, AMillionProgressEventsWaitAsOneCall) {
    PendingReport report;
    ReportObserver adapter(settings, report, &window.taskbar);
    std::thread worker([&] {
        for (std::int64_t i = 1; i <= 1000000; ++i) {
            adapter.ListProgress(i, 1000000, 1000.0);
        }
        for (std::int64_t i = 1; i <= 1000000; ++i) {
            TransferProgress progress;
            progress.fetchBytes = i;
            progress.fileBytes = i;
            progress.totalBytes = 1000000;
            adapter.BytesReceived(progress);
        }
    });
    worker.join();  // returns although the window thread served nothing
    // List progress and transfer progress share the one waiting call, so changing from the first
    // kind to the second adds none.
    EXPECT_EQ(window.queue.waiting(), 1u);
    window.queue.RunPending();
    // The queued call shows what the record holds when it is served, which is the last event and
    // not the one that queued it.
    EXPECT_EQ(window.totalBar.Position(), 1000000);
    EXPECT_EQ(window.download.Text(), StreamAmountText(1000000, 1000000));
}

TEST(TextTable, HoldsTheTextsOfEveryLanguage) {
    struct Row {
        int langId;
        const char* text1;
        const char* text13Start;
        const char* text21Start;
        const char* folderBusy;
    };
    // Long texts are compared by their beginnings only; the short ones are compared whole.
    const Row rows[] = {
        {LanguageEnglish, "Checking files, please wait...", "FILE IN USE!\n\nYour game",
         "Not enough free space", "Another update of this folder is running"},
        {LanguagePortuguese, "Verificando arquivos, aguarde...", "ARQUIVO EM USO!\n\nSeu jogo",
         "Espaço livre insuficiente", "Outra atualização desta pasta está em andamento"},
        {LanguageSpanish, "Comprobando archivos, por favor espere...",
         "¡ARCHIVO EN USO!\n\nSu juego", "No hay suficiente espacio libre",
         "Otra actualización de esta carpeta está en curso"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.langId);
        const QStringList texts = LanguageTexts(row.langId);
        // Stops the test on a wrong count, since the lines below index into the list.
        ASSERT_EQ(texts.size(), TextsPerLanguage);
        // A language's number is the id of its first text, so this is the id just past its last
        // one. It must be empty and not run on into another language.
        EXPECT_TRUE(LoadString(row.langId + TextsPerLanguage).isEmpty());
        EXPECT_EQ(texts[0], QStringLiteral("Inter|Inter Medium"));
        EXPECT_EQ(texts[1], QString::fromUtf8(row.text1));
        EXPECT_TRUE(texts[13].startsWith(QString::fromUtf8(row.text13Start)))
            << texts[13].toStdString();
        EXPECT_TRUE(texts[FreeSpaceText].startsWith(QString::fromUtf8(row.text21Start)))
            << texts[FreeSpaceText].toStdString();
        EXPECT_EQ(texts[Text::FolderBusy], QString::fromUtf8(row.folderBusy));
        // Exactly two line breaks: the heading, an empty line, then the rest as one paragraph.
        EXPECT_EQ(texts[13].count(QLatin1Char('\n')), 2);
        EXPECT_EQ(texts[6], texts[7]);
    }
    // Trailing blanks are part of the prefixes.
    EXPECT_EQ(LoadString(2), QStringLiteral("Checking "));
    EXPECT_EQ(LoadString(4), QStringLiteral("Downloading "));
    // The same text as id 4 above, with the Spanish texts starting at 200.
    EXPECT_EQ(LoadString(204), QStringLiteral("Descargando "));
    EXPECT_EQ(LoadString(103), QString::fromUtf8("Não foi possível atualizar os arquivos"));
    EXPECT_EQ(LoadString(20), QStringLiteral("All files have been downloaded"));
}

TEST(TextList, ReadersSeeAWholeListWhileItIsReplaced) {
    TextList list(LanguageTexts(LanguageEnglish));
    // The only two lines a reader may see at index 8. Both are fetched before the reader starts.
    const QString english = LoadString(8), spanish = LoadString(208);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            const QString line = GetText(&list, 8);
            // A failed ASSERT returns from this lambda only, which ends the reader; the loop below
            // still runs to its end.
            ASSERT_TRUE(line == english || line == spanish) << line.toStdString();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        // Even turns put in English and odd ones Spanish, so the line at index 8 changes with each
        // replacement after the first.
        list.Replace(LanguageTexts(i % 2 ? LanguageSpanish : LanguageEnglish));
    }
    stop = true;
    reader.join();
    // An index past the end gives an empty text.
    EXPECT_TRUE(GetText(&list, 99).isEmpty());
}

}  // namespace
