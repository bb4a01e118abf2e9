#include "platform/line/terminalkind.h"

namespace platform {

TerminalKind KindForTerminalType(std::string_view) { return TerminalKind::Cp437; }

}  // namespace platform
