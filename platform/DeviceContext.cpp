#include "DeviceContext.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

namespace {

struct ContextEntry {
    std::uint64_t windowId = 0;  // the window it draws into, by its never-reused id
    int stretchMode = BLACKONWHITE;
};

// Device context handles are numbers handed out by the registry, never
// addresses, and are never reused; a handle is only ever looked up. A
// context names its window by id, so one whose window has been destroyed
// finds no window and fails.
class Registry {
public:
    static Registry& Get() {
        static Registry registry;
        return registry;
    }

    HDC NewContext(WindowObject* window) {
        if (!WindowObject::IsLive(window)) return nullptr;
        const std::uintptr_t id = nextId_++;
        contexts_.emplace(id, ContextEntry{window->Id(), BLACKONWHITE});
        return reinterpret_cast<HDC>(id);
    }

    // Gives back a live context of a live `window`. A context of a destroyed
    // window is dropped and reported as not released.
    bool Release(HWND window, HDC dc) {
        const auto it = contexts_.find(reinterpret_cast<std::uintptr_t>(dc));
        if (it == contexts_.end()) return false;
        WindowObject* own = WindowObject::Live(it->second.windowId);
        if (own == nullptr) {
            contexts_.erase(it);
            return false;
        }
        if (own != window) return false;
        contexts_.erase(it);
        return true;
    }

    // The entry of a context whose window is alive, with that window.
    ContextEntry* Find(HDC dc, WindowObject** window = nullptr) {
        if (dc == nullptr) return nullptr;
        const auto it = contexts_.find(reinterpret_cast<std::uintptr_t>(dc));
        if (it == contexts_.end()) return nullptr;
        WindowObject* own = WindowObject::Live(it->second.windowId);
        if (own == nullptr) return nullptr;
        if (window != nullptr) *window = own;
        return &it->second;
    }

private:
    std::unordered_map<std::uintptr_t, ContextEntry> contexts_;
    std::uintptr_t nextId_ = 1;
};

}  // namespace

WindowObject* WindowOfContext(HDC dc) {
    WindowObject* window = nullptr;
    return Registry::Get().Find(dc, &window) == nullptr ? nullptr : window;
}

HDC GetDC(HWND window) { return Registry::Get().NewContext(window); }

int ReleaseDC(HWND window, HDC dc) { return Registry::Get().Release(window, dc) ? 1 : 0; }

int GetClipBox(HDC dc, RECT* rect) {
    if (rect == nullptr) return RGN_ERROR;
    *rect = RECT{};
    const WindowObject* window = WindowOfContext(dc);
    if (window == nullptr) return RGN_ERROR;
    const PixelSurface& surface = window->Surface();
    rect->left = surface.OriginX();
    rect->top = surface.OriginY();
    rect->right = ClampToInt32(std::int64_t{surface.OriginX()} + surface.Width());
    rect->bottom = ClampToInt32(std::int64_t{surface.OriginY()} + surface.Height());
    return surface.Width() > 0 && surface.Height() > 0 ? SIMPLEREGION : NULLREGION;
}

int SetStretchBltMode(HDC dc, int mode) {
    ContextEntry* entry = Registry::Get().Find(dc);
    if (entry == nullptr || mode < BLACKONWHITE || mode > HALFTONE) return 0;
    return std::exchange(entry->stretchMode, mode);
}
