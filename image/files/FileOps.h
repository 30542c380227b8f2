// The image core's file helpers, for callers that want them all: file names
// (FileName.h), owned descriptors (UniqueFd.h), reading (InputFile.h),
// paths looked up safely (SafePath.h) and saving (AtomicFile.h).
#pragma once

#include "files/AtomicFile.h"
#include "files/FileName.h"
#include "read/InputFile.h"
#include "files/SafePath.h"
#include "files/UniqueFd.h"
