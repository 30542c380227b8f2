// An unnamed temporary file for data that must be read again (a spooled
// pipe, decoded RLE rows): it has no name anyone could open or swap, and it
// is gone when its descriptor closes.
#pragma once

#include "files/UniqueFd.h"

// An unnamed file in $TMPDIR (or /tmp), open for reading and writing; on a
// file system without unnamed files, a named one unlinked at once. Invalid,
// with errno, when neither can be made.
UniqueFd UnnamedTemporary();
