// The image core's file helpers, for callers that want them all: file names
// (FileName.h), owned descriptors (UniqueFd.h), reading (InputFile.h),
// paths looked up safely (SafePath.h) and saving (AtomicFile.h).
#pragma once

#include "AtomicFile.h"
#include "FileName.h"
#include "InputFile.h"
#include "SafePath.h"
#include "UniqueFd.h"
