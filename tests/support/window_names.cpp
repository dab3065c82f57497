/*
 * Gives GoogleTest readable names for the window enumerations it prints in failure messages.
 * Values that have no name fall back to their number.
 */
#include "tests/support/window_names.h"

namespace vemo {

// There is no default case, so a value outside the listed enumerators reaches the fallback after
// the switch.
std::string WidgetName(WidgetNumber widget) {
    switch (widget) {
        case WidgetNumber::NewLinkFrame:
            return "NewLinkFrame";
        case WidgetNumber::UrlField:
            return "UrlField";
        case WidgetNumber::NoteEditor:
            return "NoteEditor";
        case WidgetNumber::EntryTree:
            return "EntryTree";
        case WidgetNumber::ResultIcon:
            return "ResultIcon";
        case WidgetNumber::GlobeView:
            return "GlobeView";
        case WidgetNumber::StarView:
            return "StarView";
        case WidgetNumber::DeleteButton:
            return "DeleteButton";
        case WidgetNumber::FolderView:
            return "FolderView";
        case WidgetNumber::PasteButton:
            return "PasteButton";
        case WidgetNumber::CreateButton:
            return "CreateButton";
        case WidgetNumber::MessageLabel:
            return "MessageLabel";
    }
    // Example: an unnamed value 42 becomes "42".
    return std::to_string(static_cast<int>(widget));
}

// It goes through WidgetName so test text and failure output use the same names.
void PrintTo(WidgetNumber widget, std::ostream* out) { *out << WidgetName(widget); }

// Any value other than Note, an unnamed one included, prints as "TopLevel".
void PrintTo(TreeLevel level, std::ostream* out) {
    *out << (level == TreeLevel::Note ? "Note" : "TopLevel");
}

// An unlisted value leaves the switch and prints as "image N", for example "image 42".
void PrintTo(ImageNumber image, std::ostream* out) {
    switch (image) {
        case ImageNumber::ImageSuccess:
            *out << "ImageSuccess";
            return;
        case ImageNumber::ImageGlobe:
            *out << "ImageGlobe";
            return;
        case ImageNumber::ImageStar:
            *out << "ImageStar";
            return;
        case ImageNumber::ImageBin:
            *out << "ImageBin";
            return;
        case ImageNumber::ImageWarning:
            *out << "ImageWarning";
            return;
        case ImageNumber::ImageError:
            *out << "ImageError";
            return;
        case ImageNumber::ImageFolderAdd:
            *out << "ImageFolderAdd";
            return;
    }
    *out << "image " << static_cast<int>(image);
}

}  // namespace vemo
