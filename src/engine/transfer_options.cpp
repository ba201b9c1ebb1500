#include "engine/transfer_options.h"

#include "engine/stream_pipeline.h"

#include <curl/curl.h>

namespace engine {

void SetTransferGuards(CURL* handle, const DownloadSettings& settings) {
    if (settings.skipPeerVerify) {
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
    }
    if (settings.skipHostVerify) {
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, settings.connectTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeedBytesPerSecond);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, settings.lowSpeedSeconds);
}

void SetStreamOptions(CURL* handle, StreamPipeline& pipeline, const DownloadSettings& settings) {
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &pipeline);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &StreamWriteCallback);
    SetTransferGuards(handle, settings);
}

}  // namespace engine
