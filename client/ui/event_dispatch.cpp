/*
 * Turns the window's event reports into actions and decides when the event loop ends. The closure
 * from LoopEventHandler passes each report to HandleEvent. HandleEvent sends widget reports to
 * DispatchWidgetEvent and returns true only for a close request. After that true, the closure runs
 * endLoop once and ignores every later report.
 */
#include "client/ui/event_dispatch.h"

#include <utility>

#include "client/actions/create_short_link.h"
#include "client/actions/entry_actions.h"
#include "client/ui/main_window.h"

namespace vemo {

namespace {
constexpr ColourValue kUrlFieldFocusedBackground = MakeColourValue(235, 235, 236);  // 15526891
constexpr ColourValue kUrlFieldBackground = MakeColourValue(255, 255, 255);         // 16777215
}  // namespace

void DispatchWidgetEvent(WidgetNumber widget, EventType type, MainWindow& window) {
    switch (widget) {
        case WidgetNumber::CreateButton:
            CreateShortLink(window.ReadUrlForRequest(), window);
            break;
        case WidgetNumber::PasteButton:
            window.PasteClipboardIntoUrlField();
            break;
        case WidgetNumber::DeleteButton:
            DeleteSelectedEntry(window);
            break;
        case WidgetNumber::EntryTree:
            // Other event types on the tree do nothing.
            if (type == EventType::PressOrLeftClick) ShowSelectedEntry(window);
            break;
        case WidgetNumber::UrlField:
            if (type == EventType::FocusGained) {
                // Focus changes switch the URL field's background between the two constants; other
                // event types leave it as it is.
                window.SetColour(WidgetNumber::UrlField, ColourAttribute::BackgroundColour,
                                 kUrlFieldFocusedBackground);
            } else if (type == EventType::FocusLost) {
                window.SetColour(WidgetNumber::UrlField, ColourAttribute::BackgroundColour,
                                 kUrlFieldBackground);
            }
            break;
        default:
            break;
    }
}

bool HandleEvent(EventKind kind, WidgetNumber widget, EventType type, MainWindow& window) {
    switch (kind) {
        case EventKind::WidgetEvent:
            DispatchWidgetEvent(widget, type, window);
            return false;
        case EventKind::CloseRequest:
            return true;
    }
    // Reached only for a kind outside the two cases above, which does not end the loop.
    return false;
}

std::function<void(EventKind, WidgetNumber, EventType)> LoopEventHandler(
    MainWindow& window, std::function<void()> endLoop) {
    // The window is held by reference, so it must outlive the returned handler.
    return [&window, endLoop = std::move(endLoop), closed = false](
               EventKind kind, WidgetNumber widget, EventType type) mutable {
        if (closed) return;
        if (HandleEvent(kind, widget, type, window)) {
            // Set before endLoop runs, so any report delivered during or after endLoop is dropped.
            closed = true;
            endLoop();
        }
    };
}

}  // namespace vemo
