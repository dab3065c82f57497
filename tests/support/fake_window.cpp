/*
 * A WindowOps that keeps each widget's last text, colour, geometry and image, and each status
 * field, in public maps, and appends one line per setter to calls, so tests can check both the
 * final state and the order of calls. ReadText gives back only what SetText stored. SetEntryRows
 * takes over the store's own EntryRows.
 */
#include "tests/support/fake_window.h"

#include <stdexcept>

#include "tests/support/window_names.h"

namespace vemo {

namespace {
std::string Describe(const char* operation, WidgetNumber widget) {
    return std::string(operation) + " " + WidgetName(widget);
}
}  // namespace

std::string FakeWindow::ReadText(WidgetNumber widget) {
    auto it = texts.find(widget);
    // A widget never set reads as empty, and reading is not recorded in calls.
    return it == texts.end() ? std::string() : it->second;
}

void FakeWindow::SetText(WidgetNumber widget, const std::string& text) {
    texts[widget] = text;
    calls.push_back(Describe("SetText", widget));
}

void FakeWindow::SetColour(WidgetNumber widget, ColourAttribute attribute, ColourValue colour) {
    colours[{widget, attribute}] = colour;
    calls.push_back(Describe("SetColour", widget));
}

void FakeWindow::SetGeometry(WidgetNumber widget, int x, int y, int width, int height) {
    Geometry& g = geometry[widget];
    // kKeep leaves that part as it was, and a new widget starts from zeros: SetGeometry(w, kKeep,
    // kKeep, 80, 20) on it gives 0, 0, 80, 20.
    if (x != kKeep) g.x = x;
    if (y != kKeep) g.y = y;
    if (width != kKeep) g.width = width;
    if (height != kKeep) g.height = height;
    calls.push_back(Describe("SetGeometry", widget));
}

void FakeWindow::SetImage(WidgetNumber widget, ImageNumber image) {
    images[widget] = image;
    calls.push_back(Describe("SetImage", widget));
}

void FakeWindow::SetStatusText(int field, const std::string& text) {
    statusTexts[field] = text;
    calls.push_back("SetStatusText " + std::to_string(field));
}

void FakeWindow::SetEntryRows(std::unique_ptr<EntryRowList> newRows) {
    // Any list of another type throws, so a handler passing it fails the test instead of showing
    // nothing.
    auto* shown = dynamic_cast<EntryRows*>(newRows.get());
    if (shown == nullptr) throw std::logic_error("the handlers showed rows other than the store's");
    rows = std::move(*shown);
    // New rows drop the selection; refreshCount counts the replacements.
    selectedRow = -1;
    ++refreshCount;
    calls.push_back("SetEntryRows");
}

}  // namespace vemo
