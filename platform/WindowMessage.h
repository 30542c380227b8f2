// The message record a hookable panel hands to its window procedure, and the
// procedure type itself. Standard C++ only, so window code can name it
// without Qt.
#pragma once

#include <cstdint>
#include <functional>

// One message to a window: its number, two parameters and the result the
// handler leaves for the sender.
struct TMessage {
    std::uint32_t Msg = 0;
    std::uintptr_t WParam = 0;
    std::intptr_t LParam = 0;
    std::intptr_t Result = 0;
};

// The paint message.
constexpr std::uint32_t WM_PAINT = 15;
// Every event of the toolkit other than a paint arrives as this base plus the
// toolkit's event type number; WParam then carries the event itself.
constexpr std::uint32_t WM_TOOLKIT_EVENT = 0x8000;

// A replaceable per-window message handler.
using WindowProcedure = std::function<void(TMessage& message)>;

// Binds a member function to its object, the way a handler that belongs to
// another window is installed on a panel.
template <class T>
WindowProcedure BindWindowProc(T* object, void (T::*method)(TMessage&)) {
    return [object, method](TMessage& message) { (object->*method)(message); };
}
