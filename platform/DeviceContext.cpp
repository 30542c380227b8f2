#include "DeviceContext.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace {

std::int32_t ClampToInt32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

struct ContextEntry {
    WindowObject* window = nullptr;
    int stretchMode = BLACKONWHITE;
};

// Device context handles are numbers handed out by the registry, never
// addresses, and are never reused; a handle is only ever looked up.
class Registry {
public:
    static Registry& Get() {
        static Registry registry;
        return registry;
    }

    void AddWindow(const WindowObject* window) { windows_.insert(window); }

    void RemoveWindow(const WindowObject* window) {
        windows_.erase(window);
        std::erase_if(contexts_, [window](const auto& item) { return item.second.window == window; });
    }

    HDC NewContext(WindowObject* window) {
        if (window == nullptr || !windows_.contains(window)) return nullptr;
        const std::uintptr_t id = nextId_++;
        contexts_.emplace(id, ContextEntry{window, BLACKONWHITE});
        return reinterpret_cast<HDC>(id);
    }

    bool Release(HWND window, HDC dc) {
        const auto it = contexts_.find(reinterpret_cast<std::uintptr_t>(dc));
        if (it == contexts_.end() || it->second.window != window) return false;
        contexts_.erase(it);
        return true;
    }

    ContextEntry* Find(HDC dc) {
        if (dc == nullptr) return nullptr;
        const auto it = contexts_.find(reinterpret_cast<std::uintptr_t>(dc));
        return it == contexts_.end() ? nullptr : &it->second;
    }

private:
    std::unordered_set<const WindowObject*> windows_;
    std::unordered_map<std::uintptr_t, ContextEntry> contexts_;
    std::uintptr_t nextId_ = 1;
};

}  // namespace

void RegisterWindow(const WindowObject* window) { Registry::Get().AddWindow(window); }

void UnregisterWindow(const WindowObject* window) { Registry::Get().RemoveWindow(window); }

WindowObject* WindowOfContext(HDC dc) {
    const ContextEntry* entry = Registry::Get().Find(dc);
    return entry == nullptr ? nullptr : entry->window;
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
