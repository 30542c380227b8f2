// What the BMP reader and writer take from the platform layer: the bitmap
// structures and the message box. Kept until those files name the two
// headers themselves.
#pragma once

#include "Bitmap.h"
#include "Message.h"
