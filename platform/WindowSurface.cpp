/*
 * Sizes and fills a window's pixels, and keeps a registry in which each window is entered on
 * construction and removed on destruction, so lookups by id or pointer never dereference a window.
 */
#include "WindowSurface.h"

#include <algorithm>
#include <unordered_map>

void PixelSurface::Reset(int width, int height, int originX, int originY) {
    // A negative size counts as 0: -1 x 10 gives an empty surface, not a huge unsigned product
    // below.
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    originX_ = originX;
    originY_ = originY;
    // resize() never gives memory back, so shrinking keeps the allocation.
    pixels_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
}

void PixelSurface::Fill(std::uint32_t rgb) { std::fill(pixels_.begin(), pixels_.end(), rgb); }

namespace {

// The live windows by id. Everything here runs on the one GUI thread.
struct LiveWindows {
    std::unordered_map<std::uint64_t, WindowObject*> byId;
    // Starting at 1 leaves 0 naming no window.
    std::uint64_t nextId = 1;

    // Built on first use, inside the first window's constructor at the latest, so it also outlives
    // windows with static lifetime.
    static LiveWindows& Get() {
        static LiveWindows windows;
        return windows;
    }
};

}  // namespace

WindowObject::WindowObject() : id_(LiveWindows::Get().nextId++) { LiveWindows::Get().byId.emplace(id_, this); }

WindowObject::~WindowObject() { LiveWindows::Get().byId.erase(id_); }

WindowObject* WindowObject::Live(std::uint64_t id) {
    const auto& byId = LiveWindows::Get().byId;
    const auto it = byId.find(id);
    return it == byId.end() ? nullptr : it->second;
}

bool WindowObject::IsLive(const WindowObject* window) {
    if (window == nullptr) return false;
    // Linear, as the map is keyed by id; a new window at a destroyed one's address also matches.
    return std::ranges::any_of(LiveWindows::Get().byId, [window](const auto& item) { return item.second == window; });
}
