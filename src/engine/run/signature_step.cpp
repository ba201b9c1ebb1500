/*
 * Checks a list against its signature in two calls, with the caller's own checks of the list
 * between them. BeforeEntries fetches the signature into memory and has it judged together with
 * the list's bytes; AfterEntries compares the list with the recorded floor and only then marks it
 * verified. A refusal in either shows its box and answers false, on which the caller has to stop.
 */
#include "engine/run/signature_step.h"

#include "engine/list/data_file.h"
#include "engine/list/entry_path.h"
#include "engine/net/list_transfer.h"
#include "engine/net/rate_guard.h"
#include "engine/net/stream_transfer.h"
#include "engine/net/transfer_failure.h"
#include "platform/dialogs.h"

#include <curl/curl.h>

#include <QDateTime>

#include <limits>

namespace engine {

namespace {

const QString XmlErrorCaption = QStringLiteral("Error in XML file!");

}  // namespace

namespace {

std::size_t SignatureWriteCallback(char* data, std::size_t size, std::size_t count, void* user) {
    auto& body = *static_cast<QByteArray*>(user);
    const std::size_t length = size * count;
    // Tested before appending, so the body never grows past the limit: with a limit of 100 and 90
    // bytes held, a piece of 10 is taken and one of 11 is refused. Returning a count other than
    // `length` makes curl fail the transfer.
    if (body.size() + static_cast<qsizetype>(length) > SignatureFileLimit) {
        return 0;  // not a signature file; stops the transfer
    }
    body.append(data, static_cast<qsizetype>(length));
    return length;
}

}  // namespace

SignatureFetch ListSignatureCheck::FetchSignature() {
    SignatureFetch fetch;
    QStringList tooLong;
    const std::string address = ToUtf8(settings_.baseAddress + SignatureFileName, tooLong);
    WarnTooLong(observer_, tooLong);
    CURL* handle = handle_;
    curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &SignatureWriteCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &fetch.body);
    RateGuard rate;
    SetTransferGuards(handle, settings_, rate);
    AcceptCompressedReply(handle);
    const TransferEnd end = PerformGuarded(handle, rate);
    // The handle is shared with the run's other transfers and still points at this function's
    // local body; the reset drops that pointer but keeps open connections for reuse.
    curl_easy_reset(handle);
    // CURLE_OK alone is not enough, since a server's error page also arrives with it. A failure is
    // not shown here: its text travels in `problem` to CheckSignedList.
    if (end.result == CURLE_OK && IsSuccessStatus(end.status)) {
        fetch.arrived = true;
    } else {
        fetch.problem = BoundedTransferFailure(
            end, QStringLiteral("longer than %1 bytes").arg(SignatureFileLimit));
    }
    return fetch;
}

// Answers false every time, so a caller can return its result directly.
bool ListSignatureCheck::Refuse(const QString& text) {
    observer_.BoxToShow(text, XmlErrorCaption, platform::DialogIcon::Error);
    return false;
}

bool ListSignatureCheck::BeforeEntries(const QByteArray& list, const UpdateList& read) {
    const QString& keyText = settings_.listKey;
    if (keyText.isEmpty()) {
        return true;
    }
    // A key that cannot be read trusts nothing, rather than falling back to unsigned lists.
    const std::optional<ListKey> key = ParseListKey(keyText);
    if (!key) {
        return Refuse(QStringLiteral("The launcher's list key \"%1\" is malformed, so no update "
                                     "list can be trusted.")
                          .arg(keyText) +
                      ListRefusedSuffix);
    }
    const QString problem =
        CheckSignedList(*key, list, FetchSignature(), QDateTime::currentDateTimeUtc(), read);
    return problem.isEmpty() || Refuse(problem);
}

bool ListSignatureCheck::AfterEntries(const ListDigests& digests, FileSet& entries,
                                      File& selfEntry) {
    if (settings_.listKey.isEmpty()) {
        return true;
    }
    // Only the floor that signed lists raised counts here: the quick-check stamp may come from an
    // unsigned run, and must not lock the launcher out.
    const std::optional<std::int64_t> floor =
        ReadDataRecord(InFolder(settings_.folder, settings_.gamePath)).floor;
    // With no floor recorded the lowest 64-bit value stands in, and no stamp can lie below that.
    const QString problem = AdmitSignedEntries(
        digests, entries, selfEntry, floor.value_or(std::numeric_limits<std::int64_t>::min()));
    if (!problem.isEmpty()) {
        return Refuse(problem);
    }
    // Set nowhere else, so a run without a key, or a list that passed only BeforeEntries, stays
    // unverified.
    verified_ = true;
    return true;
}

}  // namespace engine
