#pragma once

#include <ostream>
#include <string>

#include "client/window_ops/window_ops.h"

namespace vemo {

// "MessageLabel" for WidgetNumber::MessageLabel; the digits for a number without a widget.
std::string WidgetName(WidgetNumber widget);

// What GoogleTest prints of a widget or image number in a failure.
void PrintTo(WidgetNumber widget, std::ostream* out);
void PrintTo(ImageNumber image, std::ostream* out);
void PrintTo(TreeLevel level, std::ostream* out);

}  // namespace vemo
