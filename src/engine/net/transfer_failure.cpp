/*
 * Runs a transfer and turns its end into a text for the user. Perform copies everything worth
 * knowing from the handle into a TransferEnd, so the description needs no handle and can be made
 * later. DescribeTransferEnd goes from the most specific cause to the least: the receiver's own
 * reason, a refused redirect, libcurl's failures, then the bare HTTP status. An empty text means
 * that the transfer itself did not fail, and WithReason relies on this.
 */
#include "engine/net/transfer_failure.h"

#include <curl/curl.h>

#include <QRegularExpression>

#include <array>
#include <utility>

namespace engine {

namespace {

// Answers null for a status outside the table, and HttpStatusText then shows the number alone. The
// array's length is written out, so it has to grow with each added entry.
const char* ReasonPhrase(long status) {
    static constexpr std::array<std::pair<long, const char*>, 41> Phrases{{
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Content Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {421, "Misdirected Request"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {507, "Insufficient Storage"},
    }};
    for (const auto& [code, phrase] : Phrases) {
        if (code == status) {
            return phrase;
        }
    }
    return nullptr;
}

bool IsRedirectStatus(long status) {
    return status >= 300 && status < 400;
}

// Converts the address with its stored length and adds no quotation marks. Bytes that are not
// valid UTF-8 become replacement characters.
QString Quoted(const std::string& address) {
    return QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size()));
}

// libcurl's own words, without the trailing line feed some of them carry.
QString LibcurlText(const TransferEnd& end) {
    // The error buffer names the particular cause; the generic text of the result code serves only
    // when the buffer is empty.
    QString text = end.error.empty()
                       ? QString::fromUtf8(curl_easy_strerror(static_cast<CURLcode>(end.result)))
                       : QString::fromUtf8(end.error.c_str());
    while (text.endsWith(QLatin1Char('\n'))) {
        text.chop(1);
    }
    // The low-speed limit of a stall: "Operation too slow. Less than 1 bytes/sec transferred
    // the last 60 seconds".
    static const QRegularExpression TooSlow(
        QStringLiteral("^Operation too slow\\. Less than (\\d+) bytes/sec transferred the last "
                       "(\\d+) seconds"));
    // The pattern is tied to the start of the text only, so words after the seconds do no harm. A
    // text that does not match is returned as it is.
    const QRegularExpressionMatch slow = TooSlow.match(text);
    if (slow.hasMatch()) {
        // Under a limit of 1 byte a second practically nothing arrived, hence "no data for 60 s".
        // A limit of 500 over 30 seconds reads "less than 500 bytes/s for 30 s".
        return slow.captured(1) == QLatin1String("1")
                   ? QStringLiteral("no data for %1 s").arg(slow.captured(2))
                   : QStringLiteral("less than %1 bytes/s for %2 s")
                         .arg(slow.captured(1), slow.captured(2));
    }
    return text;
}

}  // namespace

QString HttpStatusText(long status) {
    const char* phrase = ReasonPhrase(status);
    return phrase == nullptr ? QStringLiteral("HTTP %1").arg(status)
                             : QStringLiteral("HTTP %1 %2").arg(status).arg(QLatin1String(phrase));
}

QString DescribeTransferEnd(const TransferEnd& end) {
    const auto result = static_cast<CURLcode>(end.result);
    // First, because libcurl sees a stop by the receiver just as a write error or an abort and
    // cannot tell why.
    if (!end.receiverReason.isEmpty()) {
        return end.receiverReason;
    }
    if (!end.refusedRedirect.empty()) {
        return HttpStatusText(end.status) +
               QStringLiteral(
                   " to %1: not followed, since it would turn the request into a GET "
                   "(only 307 and 308 keep a POST)")
                   .arg(Quoted(end.refusedRedirect));
    }
    // The receiver stopped a good reply itself, or nothing went wrong.
    const bool receiverStopped = result == CURLE_WRITE_ERROR || result == CURLE_ABORTED_BY_CALLBACK;
    // A 200 that broke off for another cause, such as a lost connection, does not pass this test
    // and gets libcurl's words below.
    if (IsSuccessStatus(end.status) && (result == CURLE_OK || receiverStopped)) {
        return {};
    }
    if (result == CURLE_TOO_MANY_REDIRECTS) {
        // The 5 is written out in the text and must change together with MaxRedirects in
        // stream_transfer.h.
        return QStringLiteral("more than 5 redirects (the last to %1): not followed")
            .arg(Quoted(end.redirect));
    }
    // The redirect status tells a forbidden redirect from a first address with an unsupported
    // scheme, which falls through to libcurl's own text.
    if (result == CURLE_UNSUPPORTED_PROTOCOL && IsRedirectStatus(end.status)) {
        return HttpStatusText(end.status) +
               QStringLiteral(
                   " to %1: not followed (only http and https addresses are, and "
                   "never from https to http)")
                   .arg(Quoted(end.redirect.empty() ? end.effective : end.redirect));
    }
    // When the receiver stopped a reply that has a status, the status says more: a 404 whose body
    // was refused ends in CURLE_WRITE_ERROR but reads "HTTP 404 Not Found".
    if (result != CURLE_OK && !(receiverStopped && end.status != 0)) {
        return LibcurlText(end);
    }
    // Only CURLE_OK without any status gets this far, as failures without one were answered above.
    if (end.status == 0) {
        return LibcurlText(end);
    }
    // A last reply that is still a redirect was not followed. One without a target, such as a 304,
    // gets the shorter text.
    if (IsRedirectStatus(end.status)) {
        return end.redirect.empty()
                   ? HttpStatusText(end.status) + QStringLiteral(" without a redirect address")
                   : HttpStatusText(end.status) +
                         QStringLiteral(" to %1: not followed").arg(Quoted(end.redirect));
    }
    return HttpStatusText(end.status);
}

TransferEnd Perform(CURL* handle) {
    // Filled with zeros, so it reads as an empty error when libcurl writes nothing. Being local,
    // it has to be detached before the function returns.
    std::array<char, CURL_ERROR_SIZE> buffer{};
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, buffer.data());
    const CURLcode result = curl_easy_perform(handle);
    // The buffer ends here; libcurl must not write into it later.
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);

    TransferEnd end;
    end.result = result;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &end.status);
    end.error = buffer.data();
    char* redirect = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK &&
        redirect != nullptr) {
        // Copied, because the string belongs to the handle and does not outlast its next use; the
        // effective address below is copied for the same reason.
        end.redirect = redirect;
    }
    char* effective = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
        effective != nullptr) {
        end.effective = effective;
    }
    // libcurl answers 0 when the reply had no Retry-After, so retryAfter stays empty then, and a
    // header asking for 0 seconds counts as none.
    curl_off_t retryAfter = 0;
    if (curl_easy_getinfo(handle, CURLINFO_RETRY_AFTER, &retryAfter) == CURLE_OK &&
        retryAfter > 0) {
        end.retryAfter = std::chrono::seconds(retryAfter);
    }
    return end;
}

QString WithReason(const QString& firstLine, const TransferEnd& end) {
    const QString reason = DescribeTransferEnd(end);
    // With "List" as first line and a 404 the result is "List", a line feed and "HTTP 404 Not
    // Found".
    return reason.isEmpty() ? firstLine : firstLine + QLatin1Char('\n') + reason;
}

}  // namespace engine
