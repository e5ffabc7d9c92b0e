/*
 * Supplies the text of the three CommandTimeout kinds, each naming what to raise before retrying,
 * and wraps CommandTimeout and ProcessExit in shared error handles.
 */
#include "command/exit.h"

namespace vexamoor::command {

std::string CommandTimeout::message() const {
    switch (kind_) {
        case kOverall: return "overall command deadline exceeded; increase --deadline and retry";
        case kCaller: return "caller deadline exceeded; increase the caller's budget and retry";
        // kOperation lands here, and so does any kind value the constructor clamps to it.
        default: return "command timed out; increase --timeout and retry";
    }
}

errs::Error command_timeout(int kind) { return std::make_shared<CommandTimeout>(kind); }
errs::Error process_exit(int status) { return std::make_shared<ProcessExit>(status); }

}  // namespace vexamoor::command
