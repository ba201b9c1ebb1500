#pragma once
// The transfer of the update list into memory: one attempt per Perform on the run's handle,
// reporting the amount and speed as the list arrives. Worker thread only; the callbacks run
// inside curl_easy_perform with the transfer as their user data.

#include "engine/net/rate_guard.h"
#include "engine/net/transfer_failure.h"
#include "engine/net/transfer_speed.h"
#include "engine/report/pending_report.h"
#include "engine/report/run_observer.h"
#include "engine/run/download_settings.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

typedef void CURL;

namespace engine {

// Why a transfer held whole in memory (the list, its signature) brought no body, for its box:
// `tooLong` when the receiver refused more bytes or libcurl the announced length; every other
// end as the transfer ended (status, redirect, libcurl's words, or the average-rate rule).
QString BoundedTransferFailure(const TransferEnd& end, const QString& tooLong);
// BoundedTransferFailure of a list attempt.
QString ListFailureReason(const TransferEnd& end, const DownloadSettings& settings);

class ListTransfer {
public:
    // `settings`, `report` and `observer` stay the caller's; `apply` applies the report on the
    // window thread and waits (the worker's apply). The list's progress goes to `observer`.
    ListTransfer(CURL* handle, const DownloadSettings& settings, PendingReport& report,
                 std::function<void()> apply, RunObserver& observer);

    struct Attempt {
        int result = 0;   // the CURLcode
        long status = 0;  // the HTTP status
        TransferEnd end;  // how it ended, for the failure box
    };
    // One attempt at `url`, from an empty body; the handle is reset afterwards.
    Attempt Perform(const std::string& url);
    // What the latest attempt received, handed over: the transfer keeps no copy.
    QByteArray TakeBody() { return std::exchange(received_, QByteArray()); }

    // One header line: a "Content-Length:" line (any case) sets both bars to count against the
    // announced length.
    void Header(std::string_view line);
    // One block of files.xml: appended to the body, its progress told to the observer. Answers
    // false, taking nothing, when the body would grow past the settings' list size limit.
    bool Write(const char* data, std::size_t size);

private:
    CURL* handle_;
    const DownloadSettings& settings_;
    PendingReport& report_;
    std::function<void()> apply_;
    RunObserver& observer_;
    QByteArray received_;
    // The total bar's maximum as the transfer counts against it: the announced length, or the
    // bar's maximum when the transfer began.
    std::int64_t listTotal_ = 0;
    TransferSpeed speed_;  // the list shows its average since the attempt began
    RateGuard rate_;       // the attempt's
};

}  // namespace engine
