#include "client/ui/main_window.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>

#include "client/net/http_fetch.h"
#include "client/ui/entry_list_model.h"
#include "client/ui/entry_tree_accessible.h"
#include "client/ui/entry_tree_view.h"
#include "client/ui/image_store.h"
#include "client/ui/image_view.h"
#include "client/ui/outcome_notification.h"
#include "client/ui/program_icon_engine.h"
#include "client/ui/qt_texts.h"
#include "client/ui/text_codec.h"
#include "client/ui/whole_line_label.h"

namespace vemo {

namespace {

// Every widget of the client area: where it stands, what a screen reader calls it, and the
// caption it shows. Texts are UTF-8. What shows a caption is named by it, as voice control users
// say what they see; ResultIcon is named by the outcome its image shows, MessageLabel by its text.
// Globe, star and folder only decorate: graphics without a name, which screen readers pass over.
constexpr WidgetPlace kWidgetPlaces[] = {
    {WidgetNumber::NewLinkFrame, QRect(10, 10, 530, 120), "", "New Vemo"},
    {WidgetNumber::UrlField, QRect(20, 30, 510, 20), "URL", ""},
    {WidgetNumber::NoteEditor, QRect(240, 60, 290, 60), "Notiz", ""},
    {WidgetNumber::EntryTree, QRect(10, 200, 530, 230), "Gespeicherte Einträge", ""},
    {WidgetNumber::ResultIcon, QRect(510, 30, 16, 16), "", ""},
    {WidgetNumber::GlobeView, QRect(20, 60, 64, 64), "", ""},
    {WidgetNumber::StarView, QRect(10, 130, 64, 64), "", ""},
    {WidgetNumber::DeleteButton, QRect(510, 160, 32, 32), "Eintrag löschen", ""},
    {WidgetNumber::FolderView, QRect(210, 55, 32, 32), "", ""},
    {WidgetNumber::PasteButton, QRect(110, 70, 70, 20), "", "Einfügen"},
    {WidgetNumber::CreateButton, QRect(110, 100, 100, 20), "", "Erstellen"},
    {WidgetNumber::MessageLabel, QRect(100, 145, 400, 40), "", ""},
};

// The status bar's fields from the left; the third runs past the window's right edge.
constexpr StatusFieldPlace kStatusFieldPlaces[] = {
    {70, "Anzahl der Einträge", "X Einträge"},
    {375, "Status", ""},
    {120, "Herausgeber", "By Talwick"},
};

constexpr int kClientWidth = 552;
constexpr int kClientHeight = 464;
constexpr QPoint kWindowPosition(326, 260);

QString Caption(WidgetNumber widget) { return QString::fromUtf8(WidgetPlaceOf(widget).caption); }

QColor ToQColor(ColourValue colour) {
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                  static_cast<int>((colour >> 16) & 0xFF));
}

// toPlainText() turns every no-break space into a blank. The raw text keeps each character, with
// Qt's own separators where the note breaks lines.
QString NoteText(const QTextEdit& editor) {
    QString text = editor.document()->toRawText();
    for (QChar& character : text) {
        if (character == QChar::ParagraphSeparator || character == QChar::LineSeparator) {
            character = QLatin1Char('\n');
        }
    }
    return text;
}

QFont MessageFont() {
    QFont font(QStringLiteral("Bodoni MT"));
    // Where the face is missing, the nearest serif face stands in at the same size.
    font.setFamilies({QStringLiteral("Bodoni MT"), QStringLiteral("Bodoni"),
                      QStringLiteral("DejaVu Serif"), QStringLiteral("serif")});
    font.setPointSize(22);
    font.setWeight(QFont::Normal);
    font.setStyleHint(QFont::Serif, QFont::PreferQuality);
    return font;
}

// What ResultIcon tells a screen reader: the outcome its image shows, nothing before the first.
QString OutcomeName(ImageNumber image) {
    switch (image) {
        case ImageNumber::ImageSuccess:
            return QStringLiteral("Erfolg");
        case ImageNumber::ImageWarning:
            return QStringLiteral("Warnung");
        case ImageNumber::ImageError:
            return QStringLiteral("Fehler");
        default:
            return {};
    }
}

}  // namespace

MainWindow::MainWindow() {
    setWindowTitle(QStringLiteral("Vemo Creator"));
    // Title bar with window menu and close button only: no minimise, no maximise, no resizing.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(kClientWidth, kClientHeight);
    move(kWindowPosition);
    KeepOnScreen();
    setWindowIcon(QIcon(new ProgramIconEngine));

    setCentralWidget(new QWidget(this));
    BuildStatusBar();
    BuildWidgets();
    // No input widget has the focus at start: Tab then goes to UrlField and Shift+Tab to
    // CreateButton, UrlField keeps the platform's background until it is entered, and no text
    // cursor blinks in an idle window.
    centralWidget()->setFocusPolicy(Qt::NoFocus);
    centralWidget()->setFocus();
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildStatusBar() {
    auto* bar = new QStatusBar(this);
    bar->setSizeGripEnabled(false);
    const int height = bar->fontMetrics().height() + 8;
    bar->setFixedHeight(height);
    setStatusBar(bar);
    int x = 0;
    for (int field = 0; field < 3; ++field) {
        const StatusFieldPlace& place = kStatusFieldPlaces[field];
        auto* label = new QLabel(bar);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setGeometry(x, 2, place.width, height - 2);
        label->setText(QString::fromUtf8(place.text));
        // A fixed name says what the field is; its changing text goes with it as the description.
        label->setAccessibleName(QString::fromUtf8(place.accessibleName));
        label->setAccessibleDescription(label->text());
        x += place.width;
        m_statusFields[field] = label;
    }
}

void MainWindow::Place(QWidget* widget, WidgetNumber number) {
    const WidgetPlace& place = WidgetPlaceOf(number);
    widget->setGeometry(place.geometry);
    if (*place.accessibleName != '\0') {
        widget->setAccessibleName(QString::fromUtf8(place.accessibleName));
    }
    m_widgets[number] = widget;
}

void MainWindow::BuildWidgets() {
    // Made in the table's order, which is the order in which they stack and screen readers list
    // them.
    for (const WidgetPlace& place : kWidgetPlaces) Place(NewWidget(place.widget), place.widget);
    // UrlField covers the icon until the first create narrows the field.
    m_widgets[WidgetNumber::ResultIcon]->stackUnder(m_urlField);
    // Only once they stand in their places: an image view takes the size of its picture.
    SetImage(WidgetNumber::GlobeView, ImageNumber::ImageGlobe);
    SetImage(WidgetNumber::StarView, ImageNumber::ImageStar);
    SetImage(WidgetNumber::DeleteButton, ImageNumber::ImageBin);
    SetImage(WidgetNumber::FolderView, ImageNumber::ImageFolderAdd);
    ConnectReports();
    SetTabOrder();
}

QWidget* MainWindow::NewWidget(WidgetNumber number) {
    QWidget* client = centralWidget();
    switch (number) {
        case WidgetNumber::NewLinkFrame:
            return new FrameBox(Caption(number), client);
        case WidgetNumber::UrlField:
            return NewUrlField();
        case WidgetNumber::NoteEditor:
            return NewNoteEditor();
        case WidgetNumber::EntryTree:
            return NewEntryTree();
        case WidgetNumber::ResultIcon:
        case WidgetNumber::GlobeView:
        case WidgetNumber::StarView:
        case WidgetNumber::FolderView:
            return new ImageView(client);
        case WidgetNumber::DeleteButton:
            return NewDeleteButton();
        case WidgetNumber::PasteButton:
        case WidgetNumber::CreateButton:
            return NewCaptionButton(number);
        case WidgetNumber::MessageLabel:
            return NewMessageLabel();
    }
    Q_UNREACHABLE();
    return nullptr;
}

QWidget* MainWindow::NewUrlField() {
    m_urlField = new QLineEdit(centralWidget());
    // As long as the longest request URL: a text cut to this length still makes a longer request,
    // which the create refuses instead of sending a part.
    m_urlField->setMaxLength(static_cast<int>(kMaxRequestUrlBytes));
    m_urlField->installEventFilter(this);
    return m_urlField;
}

QWidget* MainWindow::NewNoteEditor() {
    m_noteEditor = new QTextEdit(centralWidget());
    m_noteEditor->setAcceptRichText(false);
    m_noteEditor->setLineWrapMode(QTextEdit::NoWrap);
    m_noteEditor->setTabChangesFocus(false);
    m_noteEditor->installEventFilter(this);
    return m_noteEditor;
}

QWidget* MainWindow::NewEntryTree() {
    InstallEntryTreeAccessibility();
    m_model = new EntryListModel(this);
    m_entryTree = new EntryTreeView(centralWidget());
    m_entryTree->setModel(m_model);
    // The selected row stays highlighted while the tree does not have the focus.
    QPalette treePalette = m_entryTree->palette();
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText}) {
        treePalette.setColor(QPalette::Inactive, role, treePalette.color(QPalette::Active, role));
    }
    m_entryTree->setPalette(treePalette);
    return m_entryTree;
}

QWidget* MainWindow::NewDeleteButton() {
    auto* button = new ImageButton(centralWidget());
    // The button shows only the bin: its name is for screen readers and the mouse pointer.
    button->setToolTip(QString::fromUtf8(WidgetPlaceOf(WidgetNumber::DeleteButton).accessibleName));
    button->setAutoDefault(false);
    return button;
}

QWidget* MainWindow::NewCaptionButton(WidgetNumber number) {
    auto* button = new QPushButton(Caption(number), centralWidget());
    // No default button: Enter presses nothing.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QWidget* MainWindow::NewMessageLabel() {
    m_messageLabel = new WholeLineLabel(centralWidget());
    // Messages come from the network: never interpreted as markup.
    m_messageLabel->setTextFormat(Qt::PlainText);
    m_messageLabel->setWordWrap(true);
    m_messageLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_messageLabel->setFocusPolicy(Qt::NoFocus);
    m_messageLabel->setFont(MessageFont());
    MakeOutcomeNotification(m_messageLabel);
    return m_messageLabel;
}

void MainWindow::ConnectReports() {
    // Reported once the tree has handled the click, so the selection is what the click made it.
    connect(m_entryTree, &EntryTreeView::LeftClicked, this, [this] {
        Report(EventKind::WidgetEvent, WidgetNumber::EntryTree, EventType::PressOrLeftClick);
    });
    for (WidgetNumber button :
         {WidgetNumber::DeleteButton, WidgetNumber::PasteButton, WidgetNumber::CreateButton}) {
        connect(static_cast<QPushButton*>(m_widgets[button]), &QPushButton::clicked, this,
                [this, button] {
                    Report(EventKind::WidgetEvent, button, EventType::PressOrLeftClick);
                });
    }
}

void MainWindow::SetTabOrder() {
    QWidget* focusOrder[] = {m_urlField,
                             m_noteEditor,
                             m_entryTree,
                             m_widgets[WidgetNumber::DeleteButton],
                             m_widgets[WidgetNumber::PasteButton],
                             m_widgets[WidgetNumber::CreateButton]};
    for (std::size_t i = 0; i + 1 < std::size(focusOrder); ++i) {
        setTabOrder(focusOrder[i], focusOrder[i + 1]);
    }
}

const WidgetPlace& WidgetPlaceOf(WidgetNumber widget) {
    static constexpr WidgetPlace kNowhere{static_cast<WidgetNumber>(-1), QRect(), "", ""};
    for (const WidgetPlace& place : kWidgetPlaces) {
        if (place.widget == widget) return place;
    }
    return kNowhere;
}

std::span<const StatusFieldPlace> StatusFieldPlaces() { return kStatusFieldPlaces; }

void MainWindow::Report(EventKind kind, WidgetNumber widget, EventType type) {
    // Not posted: the loop delivers all input already waiting before it turns to posted events, so
    // a posted report would act after input made later (a paste after the typing that followed
    // it, a create after the close request).
    if (m_handler) m_handler(kind, widget, type);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The window stays until shutdown destroys it; the request only ends the loop.
    event->ignore();
    Report(EventKind::CloseRequest, WidgetNumber::NewLinkFrame, EventType::PressOrLeftClick);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    KeepOnScreen();
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    // The window manager adds its frame after the window is shown, which makes it taller; fitted
    // once more then, later moves are the user's own.
    if (!m_fittedWithFrame) KeepOnScreen();
}

void MainWindow::KeepOnScreen() {
    // The fixed place, scaled with the screen (QT_SCALE_FACTOR), can lie partly off it. Fitted
    // from the fixed place each time, as the frame's own position is not yet final while the
    // window is being framed.
    const QRect frame = frameGeometry();
    if (frame != geometry()) m_fittedWithFrame = true;
    const QPoint fitted =
        FittedWindowPosition(QRect(kWindowPosition, frame.size()), screen()->availableGeometry());
    if (fitted != pos()) move(fitted);
}

QPoint FittedWindowPosition(const QRect& frame, const QRect& available) {
    const int x =
        std::max(available.left(), std::min(frame.left(), available.right() - frame.width() + 1));
    const int y =
        std::max(available.top(), std::min(frame.top(), available.bottom() - frame.height() + 1));
    return QPoint(x, y);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_urlField) {
        if (event->type() == QEvent::FocusIn) {
            Report(EventKind::WidgetEvent, WidgetNumber::UrlField, EventType::FocusGained);
        } else if (event->type() == QEvent::FocusOut) {
            Report(EventKind::WidgetEvent, WidgetNumber::UrlField, EventType::FocusLost);
        }
    } else if (watched == m_noteEditor && event->type() == QEvent::KeyPress) {
        // Tab types a tab into the note; Shift+Tab still leaves it.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Backtab) {
            focusPreviousChild();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

QWidget* MainWindow::Widget(WidgetNumber widget) const {
    auto it = m_widgets.find(widget);
    return it == m_widgets.end() ? nullptr : it->second;
}

QLabel* MainWindow::StatusField(int field) const {
    return field >= 0 && field < 3 ? m_statusFields[field] : nullptr;
}

std::string MainWindow::ReadText(WidgetNumber widget) {
    QWidget* w = Widget(widget);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) return ToWindows1252(edit->text());
    if (auto* editor = qobject_cast<QTextEdit*>(w)) return ToWindows1252(NoteText(*editor));
    if (auto* label = qobject_cast<QLabel*>(w)) return ToWindows1252(label->text());
    if (auto* button = qobject_cast<QPushButton*>(w)) return ToWindows1252(button->text());
    if (auto* box = qobject_cast<QGroupBox*>(w)) return ToWindows1252(box->title());
    return {};
}

void MainWindow::SetText(WidgetNumber widget, const std::string& text) {
    QWidget* w = Widget(widget);
    const QString value = FromWindows1252(text);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        edit->setText(value);
    } else if (auto* editor = qobject_cast<QTextEdit*>(w)) {
        editor->setPlainText(value);
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
        label->setText(value);
        // An outcome is announced as it appears, so that a screen reader says it without the
        // user looking for it; the same outcome twice is announced twice.
        AnnounceOutcome(label);
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
        button->setText(value);
    } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
        box->setTitle(value);
    }
}

void MainWindow::SetColour(WidgetNumber widget, ColourAttribute attribute, ColourValue colour) {
    QWidget* w = Widget(widget);
    if (w == nullptr) return;
    QPalette palette = w->palette();
    const QColor value = ToQColor(colour);
    if (attribute == ColourAttribute::TextColour) {
        palette.setColor(QPalette::Text, value);
        palette.setColor(QPalette::WindowText, value);
        palette.setColor(QPalette::ButtonText, value);
    } else if (attribute == ColourAttribute::BackgroundColour) {
        palette.setColor(QPalette::Base, value);
        palette.setColor(QPalette::Window, value);
        palette.setColor(QPalette::Button, value);
        if (qobject_cast<QLabel*>(w)) w->setAutoFillBackground(true);
    } else {
        return;
    }
    w->setPalette(palette);
}

void MainWindow::SetGeometry(WidgetNumber widget, int x, int y, int width, int height) {
    QWidget* w = Widget(widget);
    if (w == nullptr) return;
    const QRect old = w->geometry();
    w->setGeometry(x == kKeep ? old.x() : x, y == kKeep ? old.y() : y,
                   width == kKeep ? old.width() : width, height == kKeep ? old.height() : height);
}

void MainWindow::SetImage(WidgetNumber widget, ImageNumber image) {
    const QImage* bitmap = ImageFromHandle(ImageHandle(image));
    QWidget* w = Widget(widget);
    if (auto* view = qobject_cast<ImageView*>(w)) {
        view->SetImage(bitmap);
    } else if (auto* button = qobject_cast<ImageButton*>(w)) {
        button->SetImage(bitmap);
    }
    if (widget == WidgetNumber::ResultIcon && w != nullptr) {
        w->setAccessibleName(OutcomeName(image));
    }
}

void MainWindow::SetStatusText(int field, const std::string& text) {
    if (QLabel* label = StatusField(field)) {
        label->setText(FromWindows1252(text));
        label->setAccessibleDescription(label->text());
    }
}

void MainWindow::PasteClipboardIntoUrlField() {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    m_urlField->setText(data != nullptr && data->hasText() ? data->text() : QString());
}

std::string MainWindow::ReadUrlForRequest() const { return ToWindows1252Url(m_urlField->text()); }

void MainWindow::SetEntryRows(std::unique_ptr<EntryRowList> rows) {
    m_model->SetRows(std::move(rows));
}

int MainWindow::EntryRowCount() { return m_model->Rows().RowCount(); }

std::string MainWindow::EntryRowText(int row) { return m_model->Rows().RowText(row); }

TreeLevel MainWindow::EntryRowLevel(int row) { return m_model->Rows().RowLevel(row); }

int MainWindow::SelectedEntryRow() {
    const QModelIndexList selected = m_entryTree->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : m_model->FlatRowOf(selected.first());
}

MainWindow* BuildMainWindow() {
    InstallGermanQtTexts();
    auto* window = new MainWindow();
    window->show();
    return window;
}

}  // namespace vemo
