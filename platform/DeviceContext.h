// Device contexts: checked handles for drawing into a window object's
// surface. A device context is an entry in a registry, so a released,
// unknown or foreign handle, or one whose window has been destroyed, makes
// every call fail (0) without being dereferenced. All of it is meant for the
// one GUI thread and takes no locks.
#pragma once

#include <cstdint>

#include "DcHandle.h"
#include "WindowSurface.h"

// Stretch modes. Every mode stretches by nearest neighbour, dropping or
// repeating whole pixels; the others are accepted and remembered so that
// SetStretchBltMode behaves as callers expect. A new device context starts in
// BLACKONWHITE.
constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;

// Region kinds GetClipBox reports.
constexpr int RGN_ERROR = 0;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;

// A device context drawing into `window`'s surface; null for a null window.
HDC GetDC(HWND window);
// Gives `dc` back. Returns 1 when `dc` was a live context of `window`, else 0.
int ReleaseDC(HWND window, HDC dc);

// The rectangle of `dc`'s window that drawing can reach, in window
// coordinates: the part its surface stands for. Returns SIMPLEREGION, or
// NULLREGION when that part is empty; RGN_ERROR (0), with `rect` cleared, for
// a bad context or a null `rect`.
int GetClipBox(HDC dc, RECT* rect);

// Returns the previous mode, 0 on failure (bad context or unknown mode).
int SetStretchBltMode(HDC dc, int mode);

// For the platform's own files: the window a live context draws into, or
// null for a bad context or one whose window has been destroyed.
WindowObject* WindowOfContext(HDC dc);
