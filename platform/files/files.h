// DOS files on Linux: path translation (drive letters, backslashes, case),
// access and sharing modes honoured across processes, record and text files,
// directory search, atomic replacement, DOS error numbers and the fatal I/O stop.
// One header for all of the files layer; each part has its own.
#pragma once

#include "platform/files/dosfile.h"
#include "platform/files/errors.h"
#include "platform/files/paths.h"
#include "platform/files/recordfile.h"
#include "platform/files/replace.h"
#include "platform/files/textfile.h"
