#pragma once
// The signature step of a run: fetches files.xml.sig beside the list and applies the checks of
// list/list_signature.h. Worker thread.

#include "engine/list/file_entry.h"
#include "engine/list/file_list.h"
#include "engine/list/list_signature.h"
#include "engine/report/run_observer.h"
#include "engine/run/download_settings.h"

#include <QByteArray>

typedef void CURL;

namespace engine {

// The worker's side: one per run, on the worker thread. Both steps answer true at once when the
// run has no key, and false after the box (caption "Error in XML file!") of a refusal.
class ListSignatureCheck {
public:
    // `settings`, the run's `handle` and `observer` (which shows a refusal's box) stay the
    // caller's. The replay check reads the rollback floor from data.dat of settings' game path.
    ListSignatureCheck(const DownloadSettings& settings, CURL* handle, RunObserver& observer)
        : settings_(settings), handle_(handle), observer_(observer) {}

    // Fetches files.xml.sig on the run's handle (reset afterwards) and checks the list's bytes
    // and what the reader found in them.
    bool BeforeEntries(const QByteArray& list, const UpdateList& read);
    // Once the list's own errors have been ruled out: the replay check, and the digests go to
    // the entries.
    bool AfterEntries(const ListDigests& digests, FileSet& entries, File& selfEntry);
    // The run has a key and the list passed both steps: only then may it raise the floor.
    bool verified() const { return verified_; }

private:
    bool Refuse(const QString& text);
    SignatureFetch FetchSignature();

    const DownloadSettings& settings_;
    CURL* handle_;
    RunObserver& observer_;
    bool verified_ = false;
};

}  // namespace engine
