#pragma once
// What the user is told about a transfer that did not bring a reply body: the HTTP status with
// its reason phrase (and where an unfollowed redirect pointed), or libcurl's own words from its
// error buffer for a transport or TLS failure ("certificate has expired" rather than the
// generic text of the result code). Every transfer answers how it ended as a TransferEnd value.
// Every function runs on the thread of the transfer.

#include <QString>

#include <chrono>
#include <optional>
#include <string>

typedef void CURL;

namespace engine {

// Only a reply of this class is a list, a signature, a file or a bulk reply.
inline bool IsSuccessStatus(long status) {
    return status >= 200 && status < 300;
}

// "HTTP 404 Not Found": the status and its standard reason phrase (an HTTP/2 reply carries no
// phrase of its own, so the server's words are never used); "HTTP 599" for an unknown one.
QString HttpStatusText(long status);

// How one transfer ended, taken from its handle right after curl_easy_perform.
struct TransferEnd {
    int result = 0;               // the CURLcode
    long status = 0;              // of the last reply received; 0 when none came
    std::string error;            // libcurl's error buffer; empty when it said nothing
    std::string redirect;         // where the last reply's redirect pointed, if it did
    std::string effective;        // the address last asked for (a refused redirect's target)
    std::string refusedRedirect;  // a redirect that the receiver itself refused to follow
    QString receiverReason;       // why the receiver itself ended the transfer, if it did
    // The wait the last reply's Retry-After asked for (seconds, or an HTTP date from now).
    std::optional<std::chrono::seconds> retryAfter;
};

// The text for a transfer that failed, or empty when it did not fail as a transfer: a 2xx reply
// whose body the receiver stopped for a reason of its own (it reports that itself).
QString DescribeTransferEnd(const TransferEnd& end);

// curl_easy_perform with libcurl's error buffer attached for the time of the transfer: how it
// ended, as the handle tells it (the receiver's own reasons are the caller's to add).
TransferEnd Perform(CURL* handle);

// `firstLine`, and on a line of its own the failure of `end` when it has one: the text of a
// failure box whose first line names what was being fetched.
QString WithReason(const QString& firstLine, const TransferEnd& end);

}  // namespace engine
