#pragma once

#include <QMainWindow>
#include <QRect>
#include <functional>
#include <map>
#include <span>
#include <string>

#include "client/window_ops/window_ops.h"

class QLabel;
class QLineEdit;
class QTextEdit;

namespace vemo {

// A widget's place in the client area. Texts are UTF-8; "" for none.
struct WidgetPlace {
    WidgetNumber widget;
    QRect geometry;
    const char* accessibleName;
    const char* caption;
};

struct StatusFieldPlace {
    int width;
    const char* accessibleName;
    const char* text;  // at start
};

// From the window's tables of widgets and of status fields, the one place their geometry and
// texts are written.
// A number without a widget has an empty place.
const WidgetPlace& WidgetPlaceOf(WidgetNumber widget);
std::span<const StatusFieldPlace> StatusFieldPlaces();

// Where a top-level window whose frame is `frame` stands: where it is, if the frame lies within
// `available`; else moved just enough to lie there. A frame larger than the area keeps its
// top-left corner, and so its title bar, on it.
QPoint FittedWindowPosition(const QRect& frame, const QRect& available);

class EntryListModel;
class EntryTreeView;

// The one window with its status bar and twelve widgets, at fixed pixel places. It turns every
// widget report into (widget number, event type) and hands it to the handler at once, while the
// input that made it is delivered: input that waited behind a blocking handler then acts in the
// order it was made, each report between the input before and after it.
class MainWindow final : public QMainWindow, public WindowOps {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    using EventHandler = std::function<void(EventKind, WidgetNumber, EventType)>;

    MainWindow();
    ~MainWindow() override;

    void SetEventHandler(EventHandler handler) { m_handler = std::move(handler); }

    std::string ReadText(WidgetNumber widget) override;
    void SetText(WidgetNumber widget, const std::string& text) override;
    void SetColour(WidgetNumber widget, ColourAttribute attribute, ColourValue colour) override;
    void SetGeometry(WidgetNumber widget, int x, int y, int width, int height) override;
    void SetImage(WidgetNumber widget, ImageNumber image) override;
    void SetStatusText(int field, const std::string& text) override;

    void SetEntryRows(std::unique_ptr<EntryRowList> rows) override;
    int EntryRowCount() override;
    std::string EntryRowText(int row) override;
    TreeLevel EntryRowLevel(int row) override;
    int SelectedEntryRow() override;

    // UrlField's text for a request: characters Windows-1252 lacks stay intact as UTF-8 escapes.
    std::string ReadUrlForRequest() const;
    // "Einfügen": the clipboard's whole text into UrlField, or empty it when there is none.
    void PasteClipboardIntoUrlField();

    QWidget* Widget(WidgetNumber widget) const;
    QLabel* StatusField(int field) const;
    QWidget* ClientArea() const { return centralWidget(); }
    EntryListModel* EntryModel() const { return m_model; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Report(EventKind kind, WidgetNumber widget, EventType type);
    // Moves the window onto its screen's available area where its frame does not lie within it.
    void KeepOnScreen();
    void BuildStatusBar();
    void BuildWidgets();
    // A new widget of the client area for that number, set up but not yet placed.
    QWidget* NewWidget(WidgetNumber number);
    QWidget* NewUrlField();
    QWidget* NewNoteEditor();
    QWidget* NewEntryTree();
    QWidget* NewDeleteButton();
    QWidget* NewCaptionButton(WidgetNumber number);
    QWidget* NewMessageLabel();
    // Sets the widget's geometry and name from the table and files it under its number.
    void Place(QWidget* widget, WidgetNumber number);
    void ConnectReports();
    void SetTabOrder();

    EventHandler m_handler;
    std::map<WidgetNumber, QWidget*> m_widgets;
    QLabel* m_statusFields[3] = {};
    QLineEdit* m_urlField = nullptr;
    QTextEdit* m_noteEditor = nullptr;
    EntryTreeView* m_entryTree = nullptr;
    QLabel* m_messageLabel = nullptr;
    EntryListModel* m_model = nullptr;
    bool m_fittedWithFrame = false;
};

// Builds MainWindow and shows it. A display that cannot be reached has ended the program already,
// in QApplication's constructor.
MainWindow* BuildMainWindow();

}  // namespace vemo
