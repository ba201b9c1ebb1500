#pragma once
// The faults that the failing transfer of a concurrent fetch meets, shared by the coordinator's
// tests and the whole-run tests.

#include "support/fault_server.h"

namespace concurrent_testing {

enum class Fault {
    WrongDigest,    // the list's digest is changed; the reply itself is sound
    NotFound,       // 404 with a small page
    DiesMidStream,  // reset halfway, then nothing, on every retry
};

// Makes `reply` the failing transfer's reply for its `attempt`-th request (from 1).
inline void ApplyFault(Fault fault, int attempt, testing_support::FaultReply& reply) {
    switch (fault) {
        case Fault::WrongDigest:
            break;
        case Fault::NotFound:
            reply.status = 404;
            reply.body = "<html>Not Found</html>";
            break;
        case Fault::DiesMidStream:
            reply.cut = testing_support::FaultReply::Cut::Reset;
            reply.cutAt = attempt == 1 ? reply.body.size() / 2 : 0;
            break;
    }
}

}  // namespace concurrent_testing
