#include "engine/run/list_step.h"

#include "engine/net/list_transfer.h"
#include "engine/net/retry_policy.h"
#include "engine/net/transfer_failure.h"

#include <curl/curl.h>

namespace engine {

namespace {

// The box text for a list that did not arrive; no entry is current, so it names the address.
QString ListFailureText(const std::string& address, const QString& reason) {
    return QStringLiteral("The update list could not be downloaded from ") +
           QString::fromStdString(address) + QStringLiteral(":\n") + reason;
}

}  // namespace

std::optional<QByteArray> TransferList(RunContext& run) {
    const DownloadSettings& settings = run.settings;
    SetLabelVisible(*settings.window, settings.downloadLabel, true);
    SetLabelVisible(*settings.window, settings.speedLabel, true);
    run.buttonsEnabled = false;
    run.ApplyButtons();

    run.SetStatus(Text::DownloadingList);
    run.Apply();

    QStringList tooLong;
    const std::string address = ToUtf8(settings.baseAddress + QStringLiteral("files.xml"), tooLong);
    WarnTooLong(run.status, tooLong);
    ListTransfer transfer(
        run.handle, settings, run.report, [&run] { run.Apply(); }, run.status);
    // A list that broke for a network reason, or met a server error, is fetched again whole.
    RetryBudget budget(settings.retryDelays);
    for (;;) {
        const ListTransfer::Attempt attempt = transfer.Perform(address);
        const int result = attempt.result;
        const long status = attempt.status;
        if (result == CURLE_OK && IsSuccessStatus(status)) {
            break;
        }
        const bool retryable = (IsNetworkFailure(result) || result == CURLE_ABORTED_BY_CALLBACK ||
                                (result == CURLE_OK && IsRetryableStatus(status))) &&
                               !AsksTooLongAWait(attempt.end.retryAfter);
        budget.AskedToWait(attempt.end.retryAfter);
        if (retryable && run.WaitToRetry(budget, false)) {
            continue;
        }
        // Any other status carries the server's page (an error, a redirect that was not
        // followed), not the list: reading that page as a list would apply it.
        run.SetStatus(Text::CouldNotUpdate);
        if (!run.stopped()) {
            run.ShowBox(ListFailureText(address, ListFailureReason(attempt.end, settings)),
                        QStringLiteral("Unable to download..."), platform::DialogIcon::Error);
        }
        run.Apply();
        return std::nullopt;
    }
    run.SetStatus(std::nullopt, QString());
    run.report.SetSpeedText(QString());
    SetLabelVisible(*settings.window, settings.downloadLabel, false);
    SetLabelVisible(*settings.window, settings.speedLabel, false);
    QByteArray body = transfer.TakeBody();
    run.status.ListReceived(body.size());
    run.Apply();
    return body;
}

ListAdmission AdmitList(RunContext& run, const UpdateList& list) {
    WarnTooLong(run.status, list.tooLong);
    switch (list.error.kind) {
        case ListError::Kind::None:
            return ListAdmission::Admitted;
        case ListError::Kind::NotXml:
        case ListError::Kind::TimestampElement:
            run.ShowBox(list.error.text, QStringLiteral("Error in XML file!"),
                        platform::DialogIcon::Error);
            return ListAdmission::Refused;
        case ListError::Kind::InvalidDigest:
        case ListError::Kind::InvalidNumber:
            break;
    }
    run.ShowBox(list.error.text, QStringLiteral("Error"), platform::DialogIcon::Error);
    return ListAdmission::Invalid;
}

}  // namespace engine
