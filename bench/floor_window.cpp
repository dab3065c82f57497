// The floor for whole-program figures: the main window's widgets of the same kinds, at the same
// places, with the same window flags, fonts and tree settings, showing what the program shows
// with an empty store, and no logic. No store is read and nothing is decoded: the image views
// show blank bitmaps of their pictures' sizes and the tree a fixed one-row model, so painting
// costs what it costs in the program while reading, decoding and the window icon count as the
// program's own work.
#include <QApplication>
#include <QFont>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTextEdit>
#include <QTreeView>

#include "client/history/entry_rows.h"
#include "client/ui/image_view.h"
#include "client/ui/main_window.h"
#include "client/ui/text_codec.h"

namespace vemo {

namespace {

// The program's own table of places and captions, so the floor cannot drift from the window.
QRect At(WidgetNumber widget) { return WidgetPlaceOf(widget).geometry; }

QString Caption(WidgetNumber widget) { return QString::fromUtf8(WidgetPlaceOf(widget).caption); }

QImage Blank(int side) {
    QImage image(side, side, QImage::Format_BGR888);
    image.fill(QColor(240, 240, 240));
    return image;
}

void BuildFloorWidgets(QMainWindow& window) {
    window.setWindowTitle(QStringLiteral("Vemo Creator"));
    window.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    window.setFixedSize(552, 464);
    window.move(326, 260);
    auto* client = new QWidget(&window);
    window.setCentralWidget(client);

    auto* bar = new QStatusBar(&window);
    bar->setSizeGripEnabled(false);
    const int height = bar->fontMetrics().height() + 8;
    bar->setFixedHeight(height);
    window.setStatusBar(bar);
    int x = 0;
    for (const StatusFieldPlace& place : StatusFieldPlaces()) {
        auto* label = new QLabel(QString::fromUtf8(place.text), bar);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setGeometry(x, 2, place.width, height - 2);
        x += place.width;
    }

    (new FrameBox(Caption(WidgetNumber::NewLinkFrame), client))
        ->setGeometry(At(WidgetNumber::NewLinkFrame));
    auto* urlField = new QLineEdit(client);
    urlField->setGeometry(At(WidgetNumber::UrlField));
    auto* noteEditor = new QTextEdit(client);
    noteEditor->setGeometry(At(WidgetNumber::NoteEditor));
    noteEditor->setAcceptRichText(false);
    noteEditor->setLineWrapMode(QTextEdit::NoWrap);

    auto* tree = new QTreeView(client);
    tree->setGeometry(At(WidgetNumber::EntryTree));
    auto* rows = new QStandardItemModel(tree);
    rows->appendRow(new QStandardItem(FromWindows1252(kHeaderRowText)));
    tree->setModel(rows);
    tree->setHeaderHidden(true);
    tree->setUniformRowHeights(true);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tree->header()->setResizeContentsPrecision(0);
    tree->header()->setStretchLastSection(false);

    auto* resultIcon = new ImageView(client);
    resultIcon->setGeometry(At(WidgetNumber::ResultIcon));
    resultIcon->stackUnder(urlField);
    const struct {
        WidgetNumber widget;
        int imageSide;
    } views[] = {{WidgetNumber::GlobeView, 64},
                 {WidgetNumber::StarView, 64},
                 {WidgetNumber::FolderView, 24}};
    for (const auto& place : views) {
        auto* view = new ImageView(client);
        view->setGeometry(At(place.widget));
        const QImage image = Blank(place.imageSide);
        view->SetImage(&image);
    }
    auto* deleteButton = new ImageButton(client);
    deleteButton->setGeometry(At(WidgetNumber::DeleteButton));
    const QImage bin = Blank(32);
    deleteButton->SetImage(&bin);

    for (WidgetNumber number : {WidgetNumber::PasteButton, WidgetNumber::CreateButton}) {
        auto* button = new QPushButton(Caption(number), client);
        button->setGeometry(At(number));
        button->setAutoDefault(false);
    }

    auto* messageLabel = new QLabel(client);
    messageLabel->setGeometry(At(WidgetNumber::MessageLabel));
    messageLabel->setWordWrap(true);
    QFont font(QStringLiteral("Bodoni MT"));
    font.setFamilies({QStringLiteral("Bodoni MT"), QStringLiteral("Bodoni"),
                      QStringLiteral("DejaVu Serif"), QStringLiteral("serif")});
    font.setPointSize(22);
    font.setStyleHint(QFont::Serif, QFont::PreferQuality);
    messageLabel->setFont(font);
}

}  // namespace

int Main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("de.talwick.VemoCreator"));
    QMainWindow window;
    BuildFloorWidgets(window);
    window.show();
    return application.exec();
}

}  // namespace vemo

int main(int argc, char* argv[]) { return vemo::Main(argc, argv); }
