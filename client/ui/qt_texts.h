#pragma once

namespace vemo {

// Qt's own texts (context menus of the text fields, standard shortcuts) in German, whatever
// language the desktop has: every other text of the window is German. Idempotent; false when
// Qt's German translation is not installed, and Qt then speaks English.
bool InstallGermanQtTexts();

}  // namespace vemo
