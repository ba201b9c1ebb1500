#pragma once
// The last steps of a run. Worker thread.

#include "engine/run/run_context.h"

#include <QString>

namespace engine {

// The end of a run that may be followed by another (a list that did not come, a fetch that
// succeeded, a stop): the run's handle goes, the labels hide, both bars stand full, the taskbar
// shows no progress and both buttons are enabled.
void EndRun(RunContext& run);

// A failure around the fetch step (a running game, data.dat not written): the status of a
// failed run and the box (caption "Error").
void FailRun(RunContext& run, const QString& boxText);

}  // namespace engine
