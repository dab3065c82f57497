/*
 * Checks the main window as a screen reader meets it, reading names and descriptions through Qt's
 * accessibility interface. The tests cover the German names of widgets and status fields, the
 * result icon's name per outcome, message and status texts exposed as descriptions, keyboard
 * reachability of every focusable widget, and the entry tree's rows with their state. Each test
 * builds a fresh window after the embedded images are decoded and destroys it before they are
 * released.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "entry_list_model.h"
#include "entry_rows.h"
#include "entry_tree_view.h"
#include "image_store.h"
#include "main_window.h"

namespace {

// What a screen reader is told, read the way it reads it: through Qt's accessibility interface.
QString Accessible(QObject* object, QAccessible::Text kind) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
    // A missing interface becomes a visible text, so an expectation fails with a message instead
    // of dereferencing null.
    return accessible != nullptr ? accessible->text(kind) : QStringLiteral("<no interface>");
}

class AccessibilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        DecodeEmbeddedImages();
        window.reset(BuildMainWindow());
        window->activateWindow();
        // The window must be active, since the focus test reads QApplication::focusWidget after
        // key clicks.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void TearDown() override {
        window.reset();
        ReleaseImages();
    }

    QWidget* Widget(WidgetNumber number) const { return window->Widget(number); }
    QString Name(WidgetNumber number) const {
        return Accessible(Widget(number), QAccessible::Name);
    }

    // Every widget a Tab or Shift+Tab can land on, whether or not the window puts it in its order.
    std::set<QWidget*> FocusableWidgets() const {
        std::set<QWidget*> focusable;
        for (QWidget* child : window->findChildren<QWidget*>()) {
            // The TabFocus bit of the policy, visibility relative to the window and being enabled
            // decide whether Tab can land on a widget; the window's own tab order is not
            // consulted.
            if ((child->focusPolicy() & Qt::TabFocus) && child->isVisibleTo(window.get()) &&
                child->isEnabled()) {
                focusable.insert(child);
            }
        }
        return focusable;
    }

    std::unique_ptr<MainWindow> window;
};

// Sorted accessible names, so that a failure says which widgets differ.
std::string NamesOf(const std::set<QWidget*>& widgets) {
    QStringList names;
    for (QWidget* widget : widgets) names << Accessible(widget, QAccessible::Name);
    // std::set orders by pointer, so the names are sorted to compare the reached and focusable
    // sets by content.
    names.sort();
    return names.join(QStringLiteral(", ")).toStdString();
}

TEST_F(AccessibilityTest, EveryWidgetAndStatusFieldHasItsGermanName) {
    struct Case {
        WidgetNumber widget;
        const char* name;  // UTF-8
    };
    const Case cases[] = {
        {WidgetNumber::NewLinkFrame, "Neuer Vemo"},
        {WidgetNumber::UrlField, "URL"},
        {WidgetNumber::NoteEditor, "Notiz"},
        {WidgetNumber::EntryTree, "Gespeicherte Einträge"},
        {WidgetNumber::GlobeView, "Globus"},
        {WidgetNumber::StarView, "Stern"},
        {WidgetNumber::DeleteButton, "Eintrag löschen"},
        {WidgetNumber::FolderView, "Ordner"},
        {WidgetNumber::PasteButton, "Einfügen"},
        {WidgetNumber::CreateButton, "Erstellen"},
        {WidgetNumber::MessageLabel, "Meldung"},
    };
    for (const Case& c : cases) {
        // The widget number streamed on failure identifies which case broke.
        ASSERT_NE(Widget(c.widget), nullptr) << static_cast<int>(c.widget);
        EXPECT_EQ(Name(c.widget), QString::fromUtf8(c.name)) << static_cast<int>(c.widget);
    }

    const char* const fieldNames[] = {"Anzahl der Einträge", "Status", "Herausgeber"};
    // Status fields are numbered 0 to 2, in the order of fieldNames.
    for (int field = 0; field < 3; ++field) {
        EXPECT_EQ(Accessible(window->StatusField(field), QAccessible::Name),
                  QString::fromUtf8(fieldNames[field]))
            << field;
    }
}

TEST_F(AccessibilityTest, ImageOnlyDeleteButtonCarriesItsNameAsToolTip) {
    auto* button = qobject_cast<QPushButton*>(Widget(WidgetNumber::DeleteButton));
    ASSERT_NE(button, nullptr);
    // With no text on the button, the tooltip carries the name.
    EXPECT_TRUE(button->text().isEmpty());
    EXPECT_EQ(button->toolTip(), QString::fromUtf8("Eintrag löschen"));
}

TEST_F(AccessibilityTest, ResultIconNamesTheOutcomeItShows) {
    // Before any outcome is shown, the icon has no name.
    EXPECT_TRUE(Name(WidgetNumber::ResultIcon).isEmpty());

    struct Outcome {
        ImageNumber image;
        const char* name;
    };
    // Each outcome replaces the one before, in an order that no single default could pass.
    const Outcome outcomes[] = {
        {ImageNumber::ImageWarning, "Warnung"},
        {ImageNumber::ImageSuccess, "Erfolg"},
        {ImageNumber::ImageError, "Fehler"},
        {ImageNumber::ImageSuccess, "Erfolg"},
    };
    for (const Outcome& outcome : outcomes) {
        window->SetImage(WidgetNumber::ResultIcon, outcome.image);
        EXPECT_EQ(Name(WidgetNumber::ResultIcon), QString::fromUtf8(outcome.name))
            << static_cast<int>(outcome.image);
    }

    // Only ResultIcon speaks of outcomes: another view given an outcome picture keeps its name.
    window->SetImage(WidgetNumber::GlobeView, ImageNumber::ImageError);
    EXPECT_EQ(Name(WidgetNumber::GlobeView), QStringLiteral("Globus"));
    EXPECT_EQ(Name(WidgetNumber::ResultIcon), QStringLiteral("Erfolg"));
}

TEST_F(AccessibilityTest, ChangingTextsOfMessageAndStatusFieldsReachScreenReaders) {
    // The third status field carries its fixed text as its description from the start.
    EXPECT_EQ(Accessible(window->StatusField(2), QAccessible::Description),
              QStringLiteral("By Talwick"));

    window->SetText(WidgetNumber::MessageLabel, "Erfolgreich eingetragen");
    // The status text is passed with a Latin-1 byte and read back as UTF-8 "Einträge", so
    // SetStatusText converts it.
    window->SetStatusText(0, "3 Eintr\xE4ge");

    // The label's name stays fixed; changing text reaches the reader as its description.
    EXPECT_EQ(Name(WidgetNumber::MessageLabel), QStringLiteral("Meldung"));
    EXPECT_EQ(Accessible(Widget(WidgetNumber::MessageLabel), QAccessible::Description),
              QStringLiteral("Erfolgreich eingetragen"));
    EXPECT_EQ(Accessible(window->StatusField(0), QAccessible::Name),
              QString::fromUtf8("Anzahl der Einträge"));
    EXPECT_EQ(Accessible(window->StatusField(0), QAccessible::Description),
              QString::fromUtf8("3 Einträge"));

    window->SetText(WidgetNumber::MessageLabel, "");
    // An empty message leaves an empty description, not the previous one.
    EXPECT_TRUE(Accessible(Widget(WidgetNumber::MessageLabel), QAccessible::Description).isEmpty());
}

// Tab types a tab character inside the note, so a keyboard user leaves it with Shift+Tab: from
// any focusable widget, Tab and Shift+Tab together must reach every other one.
TEST_F(AccessibilityTest, EveryFocusableWidgetIsReachableByKeyboardAndNamed) {
    const std::set<QWidget*> focusable = FocusableWidgets();
    // Six is the count of widgets Tab can currently land on, so adding or removing one must update
    // it.
    ASSERT_EQ(focusable.size(), 6u);

    for (QWidget* start : focusable) {
        EXPECT_FALSE(Accessible(start, QAccessible::Name).isEmpty())
            << start->metaObject()->className();

        // Searches over focus moves. Each widget taken from pending gets focus again before each
        // key, because the previous key moved it away, and both Tab and Shift+Tab from it are
        // tried.
        std::set<QWidget*> reached = {start};
        std::vector<QWidget*> pending = {start};
        while (!pending.empty()) {
            QWidget* from = pending.back();
            pending.pop_back();
            for (bool backwards : {false, true}) {
                from->setFocus(Qt::OtherFocusReason);
                ASSERT_EQ(QApplication::focusWidget(), from) << from->metaObject()->className();
                if (backwards) {
                    QTest::keyClick(from, Qt::Key_Backtab, Qt::ShiftModifier);
                } else {
                    QTest::keyClick(from, Qt::Key_Tab);
                }
                QWidget* to = QApplication::focusWidget();
                // insert().second is true only the first time a widget is reached, so each widget
                // is expanded once and the loop ends.
                if (to != nullptr && reached.insert(to).second) pending.push_back(to);
            }
        }
        // Whatever any mix of Tab and Shift+Tab reaches from start must be exactly the focusable
        // set.
        EXPECT_EQ(NamesOf(reached), NamesOf(focusable))
            << "starting at " << Accessible(start, QAccessible::Name).toStdString();
    }
}

// A screen reader walks the tree's rows as shown: texts, which rows open and which is selected.
TEST_F(AccessibilityTest, TreeRowsCarryTheirTextsExpansionAndSelection) {
    // Holds two records: AB with note xy, and CD with an empty note. The tree shows a summary row,
    // then one closed row per link.
    window->SetEntryRows(EntryRows("\x7F" "AB\x7F" "xy\x7F" "CD\x7F"));
    auto* tree = static_cast<EntryTreeView*>(Widget(WidgetNumber::EntryTree));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(tree);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Tree);

    const auto rowsRead = [&] {
        std::vector<std::string> texts;
        for (int i = 0; i < accessible->childCount(); ++i) {
            QAccessibleInterface* row = accessible->child(i);
            if (row == nullptr) return std::string("<no row ") + std::to_string(i) + ">";
            EXPECT_EQ(row->role(), QAccessible::TreeItem);
            EXPECT_EQ(row->parent(), accessible);
            EXPECT_EQ(accessible->indexOfChild(row), i);
            const QAccessible::State state = row->state();
            // Markers encode the state: [open] or [closed] for expandable rows, [?] when collapsed
            // and expanded agree on an expandable row, and [selected] last.
            texts.push_back(row->text(QAccessible::Name).toStdString() +
                            (state.expandable ? (state.expanded ? " [open]" : " [closed]") : "") +
                            (state.collapsed == state.expanded && state.expandable ? " [?]" : "") +
                            (state.selected ? " [selected]" : ""));
        }
        std::string joined;
        for (const std::string& text : texts) joined += text + "; ";
        return joined;
    };
    EXPECT_EQ(rowsRead(), "Alle Einträge; AB [closed]; CD [closed]; ");

    // Opened through the row's own action, as a screen reader user would.
    QAccessibleInterface* ab = accessible->child(1);
    ASSERT_NE(ab->actionInterface(), nullptr);
    ab->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    // With AB open, the flat rows are the summary, AB, xy and CD, so flat row 3 selects CD.
    tree->selectionModel()->setCurrentIndex(
        window->EntryModel()->IndexOfFlatRow(3),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ(rowsRead(), "Alle Einträge; AB [open]; xy; CD [closed] [selected]; ");

    // A refresh shows every row closed again; what a reader held of the old rows is no longer valid.
    window->SetEntryRows(EntryRows("\x7F" "AB\x7F" "xy"));
    // The interface taken for AB before the refresh must report itself invalid.
    EXPECT_FALSE(ab->isValid());
    // With only AB left and its note row hidden again, two rows remain.
    EXPECT_EQ(rowsRead(), "Alle Einträge; AB [closed]; ");
}

}  // namespace
