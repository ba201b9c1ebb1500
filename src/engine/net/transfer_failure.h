#pragma once
// What the user is told about a transfer that did not bring a reply body: the HTTP status with
// its reason phrase (and where an unfollowed redirect pointed), or libcurl's own words from its
// error buffer for a transport or TLS failure ("certificate has expired" rather than the
// generic text of the result code). Every function runs on the thread of the transfer.

#include <QString>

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
};

// The text for a transfer that failed, or empty when it did not fail as a transfer: a 2xx reply
// whose body the receiver stopped for a reason of its own (it reports that itself).
QString DescribeTransferEnd(const TransferEnd& end);

// curl_easy_perform with libcurl's error buffer attached for the time of the transfer; the
// outcome is kept as this thread's latest transfer (as errno keeps the latest error) until the
// next one. Answers the CURLcode.
int PerformTransfer(CURL* handle);

// The latest transfer of this thread, and DescribeTransferEnd of it.
const TransferEnd& LatestTransferEnd();
QString LatestTransferFailure();

// `firstLine`, and on a line of its own the latest transfer's failure when it has one: the
// text of a failure box whose first line names what was being fetched.
QString WithTransferReason(const QString& firstLine);

// A receiver that refuses to follow a redirect (the bulk POST, which a 301, 302 or 303 would
// turn into a GET) names its target here before it stops the transfer.
void NoteRefusedRedirect(const std::string& location);

// A receiver that ends a transfer for a rule of its own (the average-rate rule) names the rule
// here before it stops the transfer; the transfer's failure text is then that reason.
void NoteReceiverStop(const QString& reason);

}  // namespace engine
