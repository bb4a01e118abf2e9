// ZEPHRODA: after a yes/no question, switches off every flag of every user of
// USERS.BBS, in place, record by record, showing its progress.
#pragma once

namespace zephroda {

// Runs the whole program (it takes no parameters); ends through
// platform::ExitProgram.
[[noreturn]] void ResetAllFlags();

}  // namespace zephroda
