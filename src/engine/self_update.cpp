#include "engine/DownloaderThread.h"

namespace engine {

// Stand-in until the launcher self-update is built: the running launcher counts as current.
int TDownloaderThread::UpdateLauncher(File /*selfEntry*/) {
    return 0;
}

}  // namespace engine
