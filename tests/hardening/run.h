// Runs of the programs as real processes for the hardening tests (the
// shared runner: standard output and error on one pipe or a pseudo-terminal,
// a time limit, a hook that may act on the process while it runs), and the
// files they are run on.
#pragma once

#include <string>

#include "tests/support/run.h"
#include "tests/support/scratch.h"

namespace hardening {

using testsupport::Child;
using testsupport::Close;
using testsupport::Finish;
using testsupport::ModesNow;
using testsupport::Program;
using testsupport::Result;
using testsupport::RunProgram;
using testsupport::SameModes;
using testsupport::Spawn;
using testsupport::Start;

// A scratch directory, removed with everything in it.
class Scratch : public testsupport::ScratchDir {
public:
    Scratch() : ScratchDir("hardening") {}
};

using testsupport::ReadFile;
using testsupport::WriteFile;
// A character device made for the test (mknod, root only): a clone of
// /dev/null's numbers. False when it cannot be made.
bool MakeNullDevice(const std::string& path);

}  // namespace hardening
