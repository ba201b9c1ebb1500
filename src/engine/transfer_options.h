#pragma once
// The options that every transfer of a run shares, and those of a file transfer through the
// streaming pipeline. Worker thread (or whichever thread owns the handle).

#include "engine/download_settings.h"

typedef void CURL;

namespace engine {

class StreamPipeline;

// The TLS switches of `settings` (verification stays on unless a test turns it off) and the
// connect time-out and low-speed limit that end a stalled transfer as a failed one. Redirects
// stay off.
void SetTransferGuards(CURL* handle, const DownloadSettings& settings);
// A file transfer: the bytes go to `pipeline` through StreamWriteCallback; then the guards.
void SetStreamOptions(CURL* handle, StreamPipeline& pipeline, const DownloadSettings& settings);

}  // namespace engine
