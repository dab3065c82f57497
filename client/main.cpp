#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "client/actions/entry_actions.h"
#include "client/history/store_file.h"
#include "client/ui/event_dispatch.h"
#include "client/ui/image_store.h"
#include "client/ui/main_window.h"

namespace vemo {

namespace {

// While the window system starts, Qt reports an unreachable display in several lines and then
// aborts. Keep its first reason and end with one clear line and a non-zero exit code instead.
QStringList g_startupMessages;

void StartupMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtFatalMsg) {
        g_startupMessages.append(message);
        return;
    }
    const QString reason = g_startupMessages.isEmpty() ? message.section(QLatin1Char('\n'), 0, 0)
                                                       : g_startupMessages.first();
    std::fprintf(stderr, "vemo-creator: cannot open the window: %s\n", qPrintable(reason));
    std::_Exit(1);
}

}  // namespace

int Main() {
    // The program takes no arguments: Qt sees none, so neither its options (-title, -geometry,
    // -reverse, -style, -platform ...) nor anything else on the command line can change the
    // window. Qt's environment variables, such as QT_QPA_PLATFORM, still apply.
    int qtArgumentCount = 1;
    char programName[] = "vemo-creator";
    char* qtArguments[] = {programName, nullptr};
    const QtMessageHandler defaultHandler = qInstallMessageHandler(StartupMessageHandler);
    QApplication application(qtArgumentCount, qtArguments);
    qInstallMessageHandler(defaultHandler);
    for (const QString& message : std::as_const(g_startupMessages))
        qWarning("%s", qPrintable(message));
    g_startupMessages.clear();
    // Lets desktops match the window to the installed desktop entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("de.talwick.VemoCreator"));

    DecodeEmbeddedImages();
    EnsureStoreFile();
    std::unique_ptr<MainWindow> window(BuildMainWindow());
    RefreshEntryList(*window);

    window->SetEventHandler(LoopEventHandler(*window, [] { QCoreApplication::exit(0); }));
    application.exec();

    ReleaseImages();
    window.reset();
    return 0;
}

}  // namespace vemo

int main() { return vemo::Main(); }
