#pragma once

#include <functional>

#include "client/window_ops/window_ops.h"

namespace vemo {

class MainWindow;

// Acts on one widget report as the dispatch table says.
void DispatchWidgetEvent(WidgetNumber widget, EventType type, MainWindow& window);

// One event of the loop; returns true when the loop is to end.
bool HandleEvent(EventKind kind, WidgetNumber widget, EventType type, MainWindow& window);

// The handler the event loop gives the window. Each report acts as the window makes it, so input
// that waited behind a create acts in the order it was made. endLoop runs at the close request;
// the loop still delivers the input that was waiting behind it, and none of that acts.
std::function<void(EventKind, WidgetNumber, EventType)> LoopEventHandler(
    MainWindow& window, std::function<void()> endLoop);

}  // namespace vemo
