// The device context handle on its own, for code that passes contexts along
// without drawing through them (the image store's Draw takes one). The
// calls that use it are in DeviceContext.h and DibDraw.h.
#pragma once

struct DeviceContextTag;
using HDC = DeviceContextTag*;  // opaque; never dereferenced by callers
