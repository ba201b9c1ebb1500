#pragma once
// The options that every transfer of a run shares, and those of a file transfer through the
// streaming pipeline. Worker thread (or whichever thread owns the handle).

#include "engine/net/rate_guard.h"
#include "engine/net/transfer_failure.h"
#include "engine/pipeline/reply_answer.h"
#include "engine/run/download_settings.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

typedef void CURL;
struct curl_slist;

namespace engine {

class KeptStream;
class StreamPipeline;

// The TLS switches of `settings` (verification stays on unless a test turns it off) and the
// connect time-out, low-speed limit and average-rate rule (through `rate`, which must outlive
// the transfer) that end a stalled or trickling transfer as a failed one.
// Redirects are followed, at most MaxRedirects of them, to http and https addresses only, and
// only to https when the base address is https. Certificates are checked against the system
// store, or against the file and folder that SSL_CERT_FILE (else CURL_CA_BUNDLE) and
// SSL_CERT_DIR name, as OpenSSL's own tools read them.
void SetTransferGuards(CURL* handle, const DownloadSettings& settings, RateGuard& rate);

inline constexpr long MaxRedirects = 5;

// Asks for the reply in any content coding libcurl can decode (gzip, deflate, ...): the list
// and its signature compress well, and reach the reader decoded.
void AcceptCompressedReply(CURL* handle);

// One attempt of a file transfer through the pipeline that looks at the reply before any byte
// of it reaches the pipeline: only a 2xx reply is a file or a bulk reply. The body of a server
// error (status 500 or above) or of a 429 stops the transfer for another attempt, after at least
// the wait its Retry-After asks for (at most MostRetryAfter: a reply that asks for more stops it
// for good); that of any other status stops it for good. A POST (the bulk request) follows only the
// redirects that keep it a POST (307, 308): a 301, 302 or 303 stops it. With a resume offset the
// attempt asks for the bytes from there on (Range), on the condition that the file is still the
// one the bytes came from (If-Range with the validator of the reply they came in: its strong
// ETag, else its Last-Modified); a 206 reply continues the entry's stream, a server that ignores
// the range or finds the file changed (200) restarts the entry from its first byte.
class StreamTransfer {
public:
    enum class Refusal {
        None,
        ServerError,       // status 500 or above, or 429: another attempt may mend it
        RangeMismatch,     // 206 from another offset: the entry restarts on the next attempt
        UnexpectedStatus,  // a resumed request answered neither 200 nor 206
        ErrorStatus,       // neither 2xx nor a server error: no attempt mends it
        RedirectRefused,   // a redirect that would turn the POST into a GET
    };

    // `resumeFrom` > 0: the compressed bytes of the current entry the pipeline already holds;
    // `ifRange`, when not empty, the validator (validator()) of the reply they came in.
    StreamTransfer(CURL* handle, StreamPipeline& pipeline, std::int64_t resumeFrom = 0,
                   const std::string& ifRange = {});
    ~StreamTransfer();
    StreamTransfer(const StreamTransfer&) = delete;
    StreamTransfer& operator=(const StreamTransfer&) = delete;

    // Runs the attempt on its handle (after SetStreamOptions and the address): how it ended,
    // with the redirect this transfer refused and the rate guard's reason when it tripped. The
    // same value stays as end().
    const TransferEnd& Perform();
    const TransferEnd& end() const { return end_; }
    // The failure of the attempt for a box (DescribeTransferEnd): empty when it did not fail as
    // a transfer (a 2xx reply that the pipeline stopped for a reason of its own).
    QString failure() const { return DescribeTransferEnd(end_); }
    // The pipeline's answer to the latest block it was given in this attempt (reply_answer.h);
    // Delivered when none reached it.
    const ReplyAnswer& pipelineAnswer() const { return answer_; }

    Refusal refusal() const { return refusal_; }
    // The server sent the whole file for a resumed request, and the entry started again.
    bool restarted() const { return restarted_; }
    std::int64_t resumeFrom() const { return resumeFrom_; }
    // What identifies the file of the latest reply for an If-Range: its ETag unless that is weak
    // ("W/..."), else its Last-Modified; empty when it gave neither.
    std::string validator() const;
    // After curl_easy_perform answered `result`: true when the attempt failed for a reason that
    // another attempt may mend (network failure, server error status, a range from elsewhere,
    // too slow a rate).
    bool Retryable(int result) const;
    // After curl_easy_perform answered `result`: the transfer went well and its reply was 2xx.
    bool Succeeded(int result) const;
    // The attempt was ended for carrying too little (rate_guard.h): whatever it brought counts
    // as no progress, so a trickle cannot earn itself retries for ever.
    bool tooSlow() const { return rate_.tripped(); }
    // The attempt ends as soon as `cancelled` answers true (RateGuard::CancelWhen). Before
    // SetStreamOptions.
    void CancelWhen(std::function<bool()> cancelled) { rate_.CancelWhen(std::move(cancelled)); }

    // Every block the pipeline takes is also appended to `kept` (kept_stream.h) at the offset
    // of the entry's stream it came for, with this reply's validator. Null: none. `kept` must
    // outlive the attempt.
    void KeepIn(KeptStream* kept) { kept_ = kept; }

    // The callbacks' work (CURLOPT_WRITEDATA and CURLOPT_HEADERDATA are this object).
    std::size_t Write(const char* data, std::size_t size);
    // False stops the transfer (a refused redirect).
    bool Header(const char* line, std::size_t size);

private:
    friend void SetStreamOptions(CURL*, StreamTransfer&, const DownloadSettings&);

    CURL* handle_;
    StreamPipeline& pipeline_;
    std::int64_t resumeFrom_;
    std::string range_;
    curl_slist* ifRangeHeader_ = nullptr;  // owned; on the handle for the attempt
    std::string etag_;                     // of the reply whose headers arrive
    std::string lastModified_;
    bool checked_ = false;
    std::optional<std::int64_t> rangeStart_;  // of the reply's Content-Range
    long replyStatus_ = 0;                    // of the reply whose headers arrive
    Refusal refusal_ = Refusal::None;
    std::string refusedRedirect_;  // the target of the redirect refused
    bool restarted_ = false;
    KeptStream* kept_ = nullptr;
    RateGuard rate_;
    TransferEnd end_;
    ReplyAnswer answer_;
};

// A file transfer attempt: the bytes go through `transfer` to its pipeline; its range, if any;
// then the guards.
void SetStreamOptions(CURL* handle, StreamTransfer& transfer, const DownloadSettings& settings);

}  // namespace engine
