// The text a failure box gives for how a transfer ended: the status with its reason phrase, the
// target of a redirect that was not followed, or libcurl's own words; nothing when the transfer
// itself went well.

#include "engine/net/transfer_failure.h"

#include "support/qt_printers.h"

#include <curl/curl.h>

#include <gtest/gtest.h>

namespace {

using engine::DescribeTransferEnd;
using engine::TransferEnd;

// One finished transfer and the exact text expected for it; name only labels the row when a check
// fails.
struct Row {
    const char* name;
    TransferEnd end;
    // UTF-8, compared in full; an empty string expects no text, and a null QString would match it
    // too.
    const char* text;
};

TEST(TransferFailure, NamesWhatHappened) {
    // The four trailing strings share one type, so a swapped pair still compiles; a row passes {}
    // to leave an earlier one empty, as the refused POST does three times to reach the last.
    const auto end = [](CURLcode result, long status, std::string error = {},
                        std::string redirect = {}, std::string effective = {},
                        std::string refused = {}) {
        TransferEnd e;
        // The result alone does not settle the text: with CURLE_WRITE_ERROR, status 206 expects
        // nothing, 404 the status line and 303 the refused redirect.
        e.result = result;
        // Zero is used where no HTTP reply arrived, as in the failed connection.
        e.status = status;
        e.error = std::move(error);
        e.redirect = std::move(redirect);
        e.effective = std::move(effective);
        e.refusedRedirect = std::move(refused);
        return e;
    };
    // Some texts are derived from libcurl's message: "Less than 1 bytes/sec" over 60 seconds
    // becomes "no data for 60 s", while a limit of 1024 keeps its number. The certificate row
    // expects the trailing newline dropped, and an empty message falls back to a phrase for the
    // result code.
    const Row rows[] = {
        {"a good reply", end(CURLE_OK, 200), ""},
        {"a good reply its receiver stopped", end(CURLE_WRITE_ERROR, 206), ""},
        {"an error page its receiver refused", end(CURLE_WRITE_ERROR, 404), "HTTP 404 Not Found"},
        {"an empty error reply", end(CURLE_OK, 502), "HTTP 502 Bad Gateway"},
        {"a status without a known phrase", end(CURLE_OK, 599), "HTTP 599"},
        {"a redirect without an address", end(CURLE_OK, 302),
         "HTTP 302 Found without a redirect address"},
        {"a redirect that was not followed", end(CURLE_OK, 301, {}, "http://a/b"),
         "HTTP 301 Moved Permanently to http://a/b: not followed"},
        {"too many redirects",
         end(CURLE_TOO_MANY_REDIRECTS, 302, "Maximum (5) redirects followed", "http://a/6"),
         "more than 5 redirects (the last to http://a/6): not followed"},
        {"a redirect to another protocol",
         end(CURLE_UNSUPPORTED_PROTOCOL, 302, "Protocol \"file\" not supported", {},
             "file:///etc/passwd"),
         "HTTP 302 Found to file:///etc/passwd: not followed (only http and https addresses are, "
         "and never from https to http)"},
        {"a redirect the POST refused",
         end(CURLE_WRITE_ERROR, 303, {}, {}, {}, "https://b/download.php"),
         "HTTP 303 See Other to https://b/download.php: not followed, since it would turn the "
         "request into a GET (only 307 and 308 keep a POST)"},
        {"a stall",
         end(CURLE_OPERATION_TIMEDOUT, 200,
             "Operation too slow. Less than 1 bytes/sec transferred the last 60 seconds"),
         "no data for 60 s"},
        {"a slow transfer",
         end(CURLE_OPERATION_TIMEDOUT, 0,
             "Operation too slow. Less than 1024 bytes/sec transferred the last 30 seconds"),
         "less than 1024 bytes/s for 30 s"},
        {"a certificate refused",
         end(CURLE_PEER_FAILED_VERIFICATION, 0,
             "SSL certificate problem: certificate has expired\n"),
         "SSL certificate problem: certificate has expired"},
        {"libcurl said nothing of its own", end(CURLE_COULDNT_CONNECT, 0),
         "Couldn't connect to server"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing row.
        EXPECT_EQ(DescribeTransferEnd(row.end), QString::fromUtf8(row.text));
    }
}

}  // namespace
