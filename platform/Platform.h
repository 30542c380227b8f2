// Everything the image core takes from the platform layer.
#pragma once

#include "Bitmap.h"
#include "Gdi.h"
#include "MessageSink.h"
