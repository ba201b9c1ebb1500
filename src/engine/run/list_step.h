#pragma once
// The first steps of a run: the list transfer (retried as a network failure asks) and the
// admission of what the reader made of it. Worker thread.

#include "engine/list/file_list.h"
#include "engine/run/run_context.h"

#include <QByteArray>

#include <optional>

namespace engine {

// Fetches files.xml on the run's handle. The body, or nothing after the box (none when the run
// was asked to stop) with the status line "Could not update files".
std::optional<QByteArray> TransferList(RunContext& run);

// What the run does with a list it has read.
enum class ListAdmission {
    Admitted,  // the entries may be acted on
    Refused,   // no XML, or a time stamp element: after the "Error in XML file!" box
    Invalid,   // a digest or a number that is none: after the "Error" box; the controls keep
               // their state (no end steps)
};

// The list's warnings, then the box of a list that cannot be used.
ListAdmission AdmitList(RunContext& run, const UpdateList& list);

}  // namespace engine
