/*
 * Tests the main window as built: where its widgets stand, its fixed size, title, icon and status
 * bar, the focus chain, and how clicks, keys, paste and close requests are reported. The fixture
 * decodes the embedded images before building the window and, on teardown, destroys the window
 * before releasing them. Each handler call is recorded with the row selected at that moment and is
 * then passed on to HandleEvent, so a test can check both what was reported and what the handler
 * then did. Tests that need entries write the store file and call RefreshEntryList before clicking
 * in the tree.
 */
#include "client/ui/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QTextEdit>
#include <memory>
#include <vector>

#include "client/actions/entry_actions.h"
#include "client/ui/entry_list_model.h"
#include "client/ui/entry_tree_view.h"
#include "client/ui/event_dispatch.h"
#include "client/ui/image_store.h"
#include "client/ui/image_view.h"
#include "tests/support/named_case.h"
#include "tests/support/store_test_helpers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_names.h"

namespace vemo {

namespace {

// One handler call. selectedRow is read before HandleEvent runs, so it shows the selection the
// tree had when the event came in, not what the handler did afterwards.
struct Report {
    EventKind kind;
    WidgetNumber widget;
    EventType type;
    int selectedRow;
};

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before BuildMainWindow: the views are built showing pictures, which the
        // initial-content test checks through HasImage.
        DecodeEmbeddedImages();
        window.reset(BuildMainWindow());
        // Records first and handles second, so each report keeps the state from before the
        // handler's reaction.
        window->SetEventHandler([this](EventKind kind, WidgetNumber widget, EventType type) {
            reports.push_back({kind, widget, type, window->SelectedEntryRow()});
            HandleEvent(kind, widget, type, *window);
        });
        // The focus and key tests need the window to be active; otherwise key clicks and focus
        // changes would not reach its widgets.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void TearDown() override {
        // The window goes first because its views still hold the pictures that ReleaseImages
        // frees.
        window.reset();
        ReleaseImages();
    }

    QWidget* Widget(WidgetNumber number) { return window->Widget(number); }
    // Delivers the events Qt still holds (focus changes, posted events).
    static void Settle() { QCoreApplication::processEvents(); }
    // Looks at every report made so far, in any order, and counts only widget events; close
    // requests never match.
    bool Reported(WidgetNumber widget, EventType type) const {
        for (const Report& r : reports) {
            if (r.kind == EventKind::WidgetEvent && r.widget == widget && r.type == type)
                return true;
        }
        return false;
    }

    // Declared before the window, so it is destroyed after it; the store tests write
    // kStoreFileName while the window is alive.
    ScopedTempDir dir;
    std::unique_ptr<MainWindow> window;
    std::vector<Report> reports;
};

TEST_F(MainWindowTest, WidgetsStandWhereTheyAreBuilt) {
    struct Place {
        WidgetNumber widget;
        QRect geometry;
        const char* kind;
    };
    // Geometries are relative to the client area, which every widget must have as its parent. The
    // kind is the meta-object class name, so the custom widgets are checked under their namespaced
    // names.
    const Place places[] = {
        {WidgetNumber::NewLinkFrame, {10, 10, 530, 120}, "vemo::FrameBox"},
        {WidgetNumber::UrlField, {20, 30, 510, 20}, "QLineEdit"},
        {WidgetNumber::NoteEditor, {240, 60, 290, 60}, "QTextEdit"},
        {WidgetNumber::EntryTree, {10, 200, 530, 230}, "vemo::EntryTreeView"},
        {WidgetNumber::ResultIcon, {510, 30, 16, 16}, "vemo::ImageView"},
        {WidgetNumber::GlobeView, {20, 60, 64, 64}, "vemo::ImageView"},
        {WidgetNumber::StarView, {10, 130, 64, 64}, "vemo::ImageView"},
        {WidgetNumber::DeleteButton, {510, 160, 32, 32}, "vemo::ImageButton"},
        // Created 32 x 32, it takes the size of its 24 x 24 image.
        {WidgetNumber::FolderView, {210, 55, 24, 24}, "vemo::ImageView"},
        {WidgetNumber::PasteButton, {110, 70, 70, 20}, "QPushButton"},
        {WidgetNumber::CreateButton, {110, 100, 100, 20}, "QPushButton"},
        {WidgetNumber::MessageLabel, {100, 145, 400, 40}, "QLabel"},
    };
    for (const Place& place : places) {
        QWidget* widget = Widget(place.widget);
        ASSERT_NE(widget, nullptr) << WidgetName(place.widget);
        EXPECT_EQ(widget->geometry(), place.geometry) << WidgetName(place.widget);
        EXPECT_STREQ(widget->metaObject()->className(), place.kind);
        EXPECT_EQ(widget->parentWidget(), window->ClientArea());
    }
    // These numbers belong to no widget: Widget gives null and ReadText gives an empty string
    // rather than failing.
    for (int unused : {9, 12, 13, 15, -1}) {
        EXPECT_EQ(Widget(static_cast<WidgetNumber>(unused)), nullptr);
        EXPECT_EQ(window->ReadText(static_cast<WidgetNumber>(unused)), "");
    }
}

// ctest runs this on a 1280 x 1024 screen as it is and at QT_SCALE_FACTOR=2, where the fixed
// place would put more than half of the window off the screen; VEMO_EXPECT_FIXED_PLACE_FITS says
// which of the two it is.
TEST_F(MainWindowTest, WindowLiesOnItsScreenAndKeepsItsFixedPlaceWhereThatFits) {
    const QPoint fixedPlace(326, 260);
    const QRect available = window->screen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    EXPECT_TRUE(available.contains(frame)) << "frame " << frame.x() << "," << frame.y() << " "
                                           << frame.width() << "x" << frame.height();
    // Whether a frame of the window's actual size, placed at the fixed point, would lie wholly
    // inside the available area.
    const bool fits = available.contains(QRect(fixedPlace, frame.size()));
    const QByteArray expected = qgetenv("VEMO_EXPECT_FIXED_PLACE_FITS");
    // With the variable unset, both outcomes are accepted and only the checks that follow apply.
    if (!expected.isEmpty()) {
        EXPECT_EQ(fits, expected == "1");
    }
    if (fits) {
        EXPECT_EQ(frame.topLeft(), fixedPlace);
        return;
    }
    // Moved just enough: along each axis either where it was or against the area's far edge.
    if (frame.left() != fixedPlace.x()) {
        // QRect::right() is the last pixel column, so the frame is flush against the area's right
        // edge, not one pixel past it.
        EXPECT_EQ(frame.right(), available.right());
    }
    if (frame.top() != fixedPlace.y()) {
        EXPECT_EQ(frame.bottom(), available.bottom());
    }
}

// A frame at its wanted place, the available area of its screen, and the top-left
// FittedWindowPosition must give back.
struct FitCase : NamedCase {
    QRect frame;
    QRect available;
    QPoint position;
};
class FittedWindowPositionTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FittedWindowPositionTest, MovesTheFrameJustEnoughToLieOnTheArea) {
    const FitCase& c = GetParam();
    const QPoint position = FittedWindowPosition(c.frame, c.available);
    EXPECT_EQ(position, c.position) << position.x() << "," << position.y();
}

// Each axis is pulled back inside the area, never further than needed. A 552 x 490 frame at
// 326,260 on a 640 x 512 area goes to 640 - 552 = 88 and 512 - 490 = 22. On the second screen x
// becomes 1280 + 1024 - 552 = 1752 and y 768 - 490 = 278. A frame wider or taller than the area
// goes to the area's top-left, so the title bar stays reachable.
INSTANTIATE_TEST_SUITE_P(
    Frames, FittedWindowPositionTest,
    ::testing::Values(
        FitCase{"FitsAndStays", {326, 260, 552, 490}, {0, 0, 1280, 1024}, {326, 260}},
        FitCase{
            "TouchesTheFarCornerAndStays", {728, 534, 552, 490}, {0, 0, 1280, 1024}, {728, 534}},
        // QT_SCALE_FACTOR=2 on 1280 x 1024: 640 x 512 for the window.
        FitCase{"PastRightAndBottomAtScaleTwo", {326, 260, 552, 490}, {0, 0, 640, 512}, {88, 22}},
        FitCase{"PastTheRightEdgeOnly", {326, 20, 552, 490}, {0, 0, 800, 600}, {248, 20}},
        FitCase{"PastTheBottomOnly", {20, 260, 552, 490}, {0, 0, 800, 600}, {20, 110}},
        FitCase{"AboveAndLeftOfTheArea", {-40, -10, 552, 490}, {0, 0, 800, 600}, {0, 0}},
        FitCase{"BelowAPanelAtTheTop", {326, 10, 552, 490}, {0, 32, 1280, 992}, {326, 32}},
        FitCase{"OnASecondScreen", {1900, 900, 552, 490}, {1280, 0, 1024, 768}, {1752, 278}},
        FitCase{"LargerThanTheAreaKeepsItsTitleBarOnIt",
                {326, 260, 552, 490},
                {0, 0, 426, 341},
                {0, 0}}),
    CaseName());

TEST_F(MainWindowTest, WindowHasFixedClientAreaTitleAndNoMinMaxButtons) {
    // The window's size without its frame. Equal minimum and maximum sizes make it impossible to
    // resize.
    EXPECT_EQ(window->size(), QSize(552, 464));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Vemo Creator"));
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(window->windowIcon().isNull());
}

// The icon is decoded only when asked for; every size it offers must then come out whole.
TEST_F(MainWindowTest, WindowIconGivesEveryEmbeddedSize) {
    const QIcon icon = window->windowIcon();
    const QList<QSize> sizes = icon.availableSizes();
    // The icon offers exactly nine sizes.
    ASSERT_EQ(sizes.size(), 9);
    for (const QSize& size : sizes) {
        // A device pixel ratio of 1.0 makes the pixmap's pixel size equal the requested size, so
        // the size check below is exact.
        const QImage image = icon.pixmap(size, 1.0).toImage();
        EXPECT_EQ(image.size(), size);
        // The chain link covers a good part of the square: the picture, not an empty pixmap.
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) opaque += qAlpha(image.pixel(x, y)) == 255;
        }
        // More than an eighth of the pixels must be fully opaque; for 16 x 16 that is more than
        // 32.
        EXPECT_GT(opaque, size.width() * size.height() / 8) << size.width();
    }
}

TEST_F(MainWindowTest, InitialContentOfTheWidgets) {
    EXPECT_EQ(window->ReadText(WidgetNumber::NewLinkFrame), "New Vemo");
    // ReadText gives Windows-1252 bytes, so the umlaut is the single byte 0xFC.
    EXPECT_EQ(window->ReadText(WidgetNumber::PasteButton), "Einf\xFCgen");
    EXPECT_EQ(window->ReadText(WidgetNumber::CreateButton), "Erstellen");
    EXPECT_EQ(window->ReadText(WidgetNumber::UrlField), "");
    EXPECT_EQ(window->ReadText(WidgetNumber::NoteEditor), "");
    EXPECT_EQ(window->ReadText(WidgetNumber::MessageLabel), "");
    // The result icon starts empty, while the three picture views each show a picture from the
    // start.
    EXPECT_FALSE(static_cast<ImageView*>(Widget(WidgetNumber::ResultIcon))->HasImage());
    for (WidgetNumber view :
         {WidgetNumber::GlobeView, WidgetNumber::StarView, WidgetNumber::FolderView}) {
        EXPECT_TRUE(static_cast<ImageView*>(Widget(view))->HasImage());
    }
    // The icon lies beneath UrlField until the first create narrows the field.
    const QPoint iconCentre = Widget(WidgetNumber::ResultIcon)->geometry().center();
    EXPECT_EQ(window->ClientArea()->childAt(iconCentre), Widget(WidgetNumber::UrlField));
}

TEST_F(MainWindowTest, StatusBarHasThreeSunkenFieldsTheThirdCutOff) {
    // The fields add up to 565 pixels, more than the 552-pixel bar, so the third one starts at 445
    // and runs past the bar's end.
    const int widths[] = {70, 375, 120};
    const char* texts[] = {"X Eintr\xE4ge", "", "By Talwick"};
    int x = 0;
    for (int field = 0; field < 3; ++field) {
        QLabel* label = window->StatusField(field);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->x(), x);
        EXPECT_EQ(label->width(), widths[field]);
        EXPECT_EQ(label->frameShadow(), QFrame::Sunken);
        EXPECT_EQ(label->text().toLatin1().toStdString(), texts[field]);
        x += widths[field];
    }
    QStatusBar* bar = window->statusBar();
    EXPECT_EQ(bar->width(), 552);
    EXPECT_FALSE(bar->isSizeGripEnabled());
    // 463 is the last pixel row of the 464-high window, so the bar sits at its bottom.
    EXPECT_EQ(bar->geometry().bottom(), 463);
    // Only the first 107 pixels of the third field are inside the window.
    EXPECT_EQ(bar->width() - window->StatusField(2)->x(), 107);
    window->SetStatusText(0, "2 Eintr\xE4ge");
    EXPECT_EQ(window->StatusField(0)->text(), QString::fromUtf8("2 Einträge"));
    // Field 3 does not exist; the call must leave all three fields alone without failing.
    window->SetStatusText(3, "ignored");
}

TEST_F(MainWindowTest, NoInputWidgetHasTheFocusAtStartAndTabEntersTheChainAtEitherEnd) {
    // Lets the start-up focus events arrive before checking that UrlField never reported gaining
    // focus.
    Settle();
    EXPECT_FALSE(Reported(WidgetNumber::UrlField, EventType::FocusGained));
    EXPECT_EQ(QApplication::focusWidget(), window->ClientArea());
    // From the client area, Tab enters the chain at its first widget and Backtab at its last.
    QTest::keyClick(window.get(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Widget(WidgetNumber::UrlField));

    window->ClientArea()->setFocus();
    QTest::keyClick(window.get(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), Widget(WidgetNumber::CreateButton));
}

TEST_F(MainWindowTest, TabWalksTheSixFocusWidgetsAndNoteEditorTypesTabs) {
    QWidget* urlField = Widget(WidgetNumber::UrlField);
    urlField->setFocus();
    Settle();
    ASSERT_EQ(QApplication::focusWidget(), urlField);

    QTest::keyClick(urlField, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Widget(WidgetNumber::NoteEditor));
    // NoteEditor takes Tab as text: the key inserts a tab character and the focus stays, so only
    // Backtab leaves it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Widget(WidgetNumber::NoteEditor));
    EXPECT_EQ(window->ReadText(WidgetNumber::NoteEditor), "\t");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), urlField);

    // The rest of the chain from EntryTree, wrapping round to UrlField. The forward loop starts at
    // the second element because the first is given focus directly; the backward loop walks the
    // same steps in reverse.
    const WidgetNumber order[] = {WidgetNumber::EntryTree, WidgetNumber::DeleteButton,
                                  WidgetNumber::PasteButton, WidgetNumber::CreateButton,
                                  WidgetNumber::UrlField};
    Widget(WidgetNumber::EntryTree)->setFocus();
    for (std::size_t i = 1; i < std::size(order); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), Widget(order[i])) << i;
    }
    for (std::size_t i = std::size(order) - 1; i > 0; --i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), Widget(order[i - 1])) << i;
    }
}

TEST_F(MainWindowTest, UrlFieldTurnsLightGreyWithFocusAndWhiteWithout) {
    auto* urlField = static_cast<QLineEdit*>(Widget(WidgetNumber::UrlField));
    const QColor platformBase = QApplication::palette(urlField).color(QPalette::Base);
    // Before any focus the field has the platform's own base colour.
    EXPECT_EQ(urlField->palette().color(QPalette::Base), platformBase);

    urlField->setFocus();
    Settle();
    EXPECT_TRUE(Reported(WidgetNumber::UrlField, EventType::FocusGained));
    EXPECT_EQ(urlField->palette().color(QPalette::Base), QColor(235, 235, 236));

    Widget(WidgetNumber::CreateButton)->setFocus();
    Settle();
    EXPECT_TRUE(Reported(WidgetNumber::UrlField, EventType::FocusLost));
    // On losing focus the base becomes pure white, not the platform colour it had at start.
    EXPECT_EQ(urlField->palette().color(QPalette::Base), QColor(255, 255, 255));
}

TEST_F(MainWindowTest, PasteReplacesTheWholeFieldWithTheClipboardText) {
    auto* urlField = static_cast<QLineEdit*>(Widget(WidgetNumber::UrlField));
    auto* paste = static_cast<QPushButton*>(Widget(WidgetNumber::PasteButton));
    struct Case {
        const char* name;
        std::function<void(QClipboard*)> fill;
        QString expected;
    };
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // Each case runs on a field holding "old text" with its first three characters selected, so a
    // paste that replaced only the selection would leave "text" behind. An empty clipboard, or one
    // holding only a picture, leaves the field empty.
    const Case cases[] = {
        {"text",
         [](QClipboard* c) { c->setText(QString::fromUtf8("http://exämple.org/a?b=1&c=2")); },
         QString::fromUtf8("http://exämple.org/a?b=1&c=2")},
        {"empty", [](QClipboard* c) { c->clear(); }, QString()},
        {"picture only", [&](QClipboard* c) { c->setImage(picture); }, QString()},
    };
    for (const Case& c : cases) {
        urlField->setText(QStringLiteral("old text"));
        urlField->setSelection(0, 3);
        c.fill(QApplication::clipboard());
        QTest::mouseClick(paste, Qt::LeftButton);
        Settle();
        EXPECT_EQ(urlField->text(), c.expected) << c.name;
    }
}

TEST_F(MainWindowTest, SpacePressesTheFocusedButtonAndEnterPressesNothing) {
    QWidget* create = Widget(WidgetNumber::CreateButton);
    create->setFocus();
    // Neither Return nor Enter, on the button itself or in UrlField, may produce a click report;
    // only Space presses it.
    QTest::keyClick(create, Qt::Key_Return);
    QTest::keyClick(create, Qt::Key_Enter);
    Widget(WidgetNumber::UrlField)->setFocus();
    QTest::keyClick(Widget(WidgetNumber::UrlField), Qt::Key_Return);
    Settle();
    EXPECT_FALSE(Reported(WidgetNumber::CreateButton, EventType::PressOrLeftClick));

    create->setFocus();
    QTest::keyClick(create, Qt::Key_Space);
    Settle();
    EXPECT_TRUE(Reported(WidgetNumber::CreateButton, EventType::PressOrLeftClick));
}

TEST_F(MainWindowTest, CloseRequestIsReportedAndLeavesTheWindowStanding) {
    // close() returns false because the close event is refused; the request reaches the handler as
    // a CloseRequest report.
    EXPECT_FALSE(window->close());
    Settle();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().kind, EventKind::CloseRequest);
    // Calling the handler directly with a close request also returns true and leaves the window on
    // screen.
    EXPECT_TRUE(HandleEvent(EventKind::CloseRequest, WidgetNumber::NewLinkFrame,
                            EventType::PressOrLeftClick, *window));
    EXPECT_TRUE(window->isVisible());
}

TEST_F(MainWindowTest, MessageLabelShowsPlainTextInTheLargeSerifFont) {
    auto* label = static_cast<QLabel*>(Widget(WidgetNumber::MessageLabel));
    // Plain text format makes the markup show literally rather than being rendered as bold text
    // and a link.
    window->SetText(WidgetNumber::MessageLabel, "<b>Fehler</b> <a href=\"x\">hier</a>");
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), QStringLiteral("<b>Fehler</b> <a href=\"x\">hier</a>"));
    EXPECT_TRUE(label->wordWrap());

    const QFont font = label->font();
    EXPECT_EQ(font.family(), QStringLiteral("Bodoni MT"));
    EXPECT_EQ(font.pointSize(), 22);
    EXPECT_EQ(font.weight(), QFont::Normal);
    EXPECT_FALSE(font.italic() || font.underline() || font.strikeOut());
    EXPECT_EQ(font.styleStrategy() & QFont::PreferQuality, QFont::PreferQuality);
    // Whatever face stands in, it is a real one at the requested size.
    EXPECT_FALSE(QFontInfo(font).family().isEmpty());
    EXPECT_EQ(QFontInfo(font).pointSize(), 22);
    // No other widget uses the large font.
    EXPECT_NE(Widget(WidgetNumber::UrlField)->font().pointSize(), 22);
}

TEST_F(MainWindowTest, ColourValuesAreBlueGreenRed) {
    // The value is 0x1616FF: its lowest byte is red (0xFF) and its highest is blue (0x16), giving
    // QColor(255, 22, 22).
    window->SetColour(WidgetNumber::MessageLabel, ColourAttribute::TextColour, 1447679);
    EXPECT_EQ(Widget(WidgetNumber::MessageLabel)->palette().color(QPalette::WindowText),
              QColor(255, 22, 22));
    // kKeep leaves x, y and height as built; a width of 480 makes the field end at x = 500, clear
    // of the icon at 510.
    window->SetGeometry(WidgetNumber::UrlField, kKeep, kKeep, 480, kKeep);
    EXPECT_EQ(Widget(WidgetNumber::UrlField)->geometry(), QRect(20, 30, 480, 20));
    window->SetImage(WidgetNumber::ResultIcon, ImageNumber::ImageSuccess);
    EXPECT_EQ(Widget(WidgetNumber::ResultIcon)->size(), QSize(16, 16));
    // With the field narrowed, the icon stands free.
    EXPECT_EQ(window->ClientArea()->childAt(QPoint(518, 38)), Widget(WidgetNumber::ResultIcon));
}

TEST_F(MainWindowTest, LeftClickInTheTreeIsReportedAfterTheSelectionMovedButKeysReportNothing) {
    WriteFileBytes(kStoreFileName, kWorkedExample);
    RefreshEntryList(*window);
    EXPECT_EQ(window->StatusField(0)->text(), QString::fromUtf8("2 Einträge"));
    auto* tree = static_cast<EntryTreeView*>(Widget(WidgetNumber::EntryTree));
    const QModelIndex cd = window->EntryModel()->IndexOfFlatRow(3);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(cd).center());
    Settle();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().widget, WidgetNumber::EntryTree);
    // The report already sees row 3 selected, so the tree moved the selection before reporting the
    // click; the handler then filled the field from that entry.
    EXPECT_EQ(reports.back().selectedRow, 3);
    EXPECT_EQ(window->ReadText(WidgetNumber::UrlField), "CD");

    const std::size_t before = reports.size();
    window->SetText(WidgetNumber::UrlField, "typed");
    tree->setFocus();
    // Moving with a key changes the selection to row 1 but makes no tree report, so the field
    // keeps the text typed into it.
    QTest::keyClick(tree, Qt::Key_Up);
    Settle();
    EXPECT_EQ(window->SelectedEntryRow(), 1);
    for (std::size_t i = before; i < reports.size(); ++i) {
        EXPECT_NE(reports[i].widget, WidgetNumber::EntryTree);
    }
    EXPECT_EQ(window->ReadText(WidgetNumber::UrlField), "typed");

    // A click on the empty part of the tree acts on the row selected at that moment.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(200, 200));
    Settle();
    EXPECT_EQ(reports.back().widget, WidgetNumber::EntryTree);
}

}  // namespace

namespace {

TEST_F(MainWindowTest, ClickedEntryFillsTheFieldsAndTheBinButtonRemovesIt) {
    WriteFileBytes(kStoreFileName, kWorkedExample);
    RefreshEntryList(*window);
    auto* tree = static_cast<EntryTreeView*>(Widget(WidgetNumber::EntryTree));
    // The example store gives five flat rows, and row 1 starts collapsed.
    EXPECT_EQ(window->EntryRowCount(), 5);
    EXPECT_FALSE(tree->isExpanded(window->EntryModel()->IndexOfFlatRow(1)));

    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                      tree->visualRect(window->EntryModel()->IndexOfFlatRow(1)).center());
    Settle();
    EXPECT_EQ(window->ReadText(WidgetNumber::UrlField), "AB");
    EXPECT_EQ(window->ReadText(WidgetNumber::NoteEditor), "xy");

    QTest::mouseClick(static_cast<QPushButton*>(Widget(WidgetNumber::DeleteButton)),
                      Qt::LeftButton);
    Settle();
    // Deleting the clicked entry rewrites the store file, leaving only the remaining entry; the
    // count and the row text below follow from the same removal.
    EXPECT_EQ(ReadFileBytes(kStoreFileName), Hex("7F 43 44 7F"));
    EXPECT_EQ(window->StatusField(0)->text(), QString::fromUtf8("1 Einträge"));
    EXPECT_EQ(window->EntryRowText(1), "CD");
}

}  // namespace

namespace {

// A click that hits no row (beside or below the rows) or hits an expand button leaves the
// selection alone, and its report, which comes only after the tree has handled the whole click,
// shows the entry selected then.
struct TreeClickCase : NamedCase {
    // Where the click lands: below the last row, to the right of a row's item, or on the expand
    // button of row 1.
    enum Place { BelowRows, BesideRow, ExpandButton } place;
};

class TreeClickTest : public MainWindowTest, public ::testing::WithParamInterface<TreeClickCase> {};

TEST_P(TreeClickTest, ShowsTheEntrySelectedBeforeTheClick) {
    // The appended bytes end up as CD's note, which the last check reads back.
    WriteFileBytes(kStoreFileName, kWorkedExample + "zz");
    RefreshEntryList(*window);
    auto* tree = static_cast<QAbstractItemView*>(Widget(WidgetNumber::EntryTree));
    const EntryListModel& model = *window->EntryModel();
    const QRect cd = tree->visualRect(model.IndexOfFlatRow(3));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, cd.center());
    Settle();
    ASSERT_EQ(window->SelectedEntryRow(), 3);
    // Overwriting both fields shows, at the end, that the click's report filled them again from
    // the entry still selected.
    window->SetText(WidgetNumber::UrlField, "typed");
    window->SetText(WidgetNumber::NoteEditor, "typed note");

    QPoint point;
    switch (GetParam().place) {
        case TreeClickCase::BelowRows:
            // Four pixels above the viewport's bottom, well below the last row.
            point = QPoint(cd.left(), tree->viewport()->height() - 4);
            break;
        case TreeClickCase::BesideRow:
            // Four pixels from the viewport's right edge, on CD's line but outside its item.
            point = QPoint(tree->viewport()->width() - 4, cd.center().y());
            break;
        case TreeClickCase::ExpandButton: {
            const QRect ab = tree->visualRect(model.IndexOfFlatRow(1));
            // Half an indentation step to the left of AB's item, where the style draws the branch
            // indicator.
            point =
                QPoint(ab.left() - tree->style()->pixelMetric(QStyle::PM_TreeViewIndentation) / 2,
                       ab.center().y());
            break;
        }
    }
    // The first two points must hit no row at all; the expand-button point is left out of this
    // check.
    if (GetParam().place != TreeClickCase::ExpandButton) {
        ASSERT_FALSE(tree->indexAt(point).isValid());
    }
    // Dropping the reports from selecting CD leaves only those from this click.
    reports.clear();
    QTest::mousePress(tree->viewport(), Qt::LeftButton, {}, point);
    Settle();
    // Nothing may be reported while the button is down; the single report comes only once the
    // release completes the click.
    EXPECT_TRUE(reports.empty()) << "reported while the button was still down";
    QTest::mouseRelease(tree->viewport(), Qt::LeftButton, {}, point);
    Settle();

    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.front().widget, WidgetNumber::EntryTree);
    // The row recorded at report time is still 3: the click neither selected another row nor
    // cleared the selection.
    EXPECT_EQ(reports.front().selectedRow, 3);
    EXPECT_EQ(window->SelectedEntryRow(), 3);
    EXPECT_EQ(window->ReadText(WidgetNumber::UrlField), "CD");
    EXPECT_EQ(window->ReadText(WidgetNumber::NoteEditor), "zz");
}

INSTANTIATE_TEST_SUITE_P(Places, TreeClickTest,
                         ::testing::Values(TreeClickCase{"BelowRows", TreeClickCase::BelowRows},
                                           TreeClickCase{"BesideRow", TreeClickCase::BesideRow},
                                           TreeClickCase{"ExpandButton",
                                                         TreeClickCase::ExpandButton}),
                         CaseName());

}  // namespace

}  // namespace vemo
