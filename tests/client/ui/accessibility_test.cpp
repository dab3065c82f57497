#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/history/entry_rows.h"
#include "client/ui/entry_list_model.h"
#include "client/ui/entry_tree_view.h"
#include "client/ui/image_store.h"
#include "client/ui/main_window.h"
#include "client/ui/text_codec.h"
#include "tests/support/store_test_helpers.h"
#include "tests/support/window_names.h"

namespace vemo {

namespace {

// What a screen reader is told, read the way it reads it: through Qt's accessibility interface.
QString Accessible(QObject* object, QAccessible::Text kind) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
    return accessible != nullptr ? accessible->text(kind) : QStringLiteral("<no interface>");
}

QAccessible::Role RoleOf(QObject* object) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
    return accessible != nullptr ? accessible->role() : QAccessible::NoRole;
}

// An event as Qt hands it to the platform's screen-reader bridge, with the role and name of its
// object at that moment.
struct Announcement {
    QObject* object;
    QAccessible::Event type;
    QAccessible::Role role;
    QString name;
};

std::vector<Announcement>* g_announcements = nullptr;

void RecordAnnouncement(QAccessibleEvent* event) {
    if (g_announcements == nullptr) return;
    QAccessibleInterface* accessible = event->accessibleInterface();
    g_announcements->push_back(
        {event->object(), event->type(),
         accessible != nullptr ? accessible->role() : QAccessible::NoRole,
         accessible != nullptr ? accessible->text(QAccessible::Name) : QString()});
}

class AccessibilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        DecodeEmbeddedImages();
        window.reset(BuildMainWindow());
        window->activateWindow();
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
    names.sort();
    return names.join(QStringLiteral(", ")).toStdString();
}

TEST_F(AccessibilityTest, EveryWidgetThatTellsSomethingAndEveryStatusFieldHasItsName) {
    struct Case {
        WidgetNumber widget;
        const char* name;  // UTF-8
    };
    // The frame is named by its caption as shown, English as it is; the message has no name
    // before there is an outcome (see MessageLabelSpeaksItsOutcome).
    const Case cases[] = {
        {WidgetNumber::NewLinkFrame, "New Vemo"},
        {WidgetNumber::UrlField, "URL"},
        {WidgetNumber::NoteEditor, "Notiz"},
        {WidgetNumber::EntryTree, "Gespeicherte Einträge"},
        {WidgetNumber::DeleteButton, "Eintrag löschen"},
        {WidgetNumber::PasteButton, "Einfügen"},
        {WidgetNumber::CreateButton, "Erstellen"},
        {WidgetNumber::MessageLabel, ""},
    };
    for (const Case& c : cases) {
        ASSERT_NE(Widget(c.widget), nullptr) << WidgetName(c.widget);
        EXPECT_EQ(Name(c.widget), QString::fromUtf8(c.name)) << WidgetName(c.widget);
    }

    const char* const fieldNames[] = {"Anzahl der Einträge", "Status", "Herausgeber"};
    for (int field = 0; field < 3; ++field) {
        EXPECT_EQ(Accessible(window->StatusField(field), QAccessible::Name),
                  QString::fromUtf8(fieldNames[field]))
            << field;
    }
}

// Voice control users say what they see, so a name must hold the caption that is shown, also
// after the caption has been set anew.
TEST_F(AccessibilityTest, NamesHoldTheVisibleCaptions) {
    const WidgetNumber captioned[] = {WidgetNumber::NewLinkFrame, WidgetNumber::PasteButton,
                                      WidgetNumber::CreateButton};
    for (int round = 0; round < 2; ++round) {
        for (WidgetNumber number : captioned) {
            QWidget* widget = Widget(number);
            QString caption;
            if (auto* box = qobject_cast<QGroupBox*>(widget)) caption = box->title();
            if (auto* button = qobject_cast<QPushButton*>(widget)) caption = button->text();
            ASSERT_FALSE(caption.isEmpty()) << static_cast<int>(number);
            EXPECT_TRUE(Name(number).contains(caption))
                << static_cast<int>(number) << ": '" << Name(number).toStdString()
                << "' lacks the caption '" << caption.toStdString() << "'";
        }
        window->SetText(WidgetNumber::NewLinkFrame, "Neuer Link");
        window->SetText(WidgetNumber::CreateButton, "Kurzlink erstellen");
    }
}

// Globe, star and folder only decorate: a screen reader passes over a graphic without a name.
// ResultIcon is a graphic too, named by the outcome it shows.
TEST_F(AccessibilityTest, PicturesAreGraphicsAndTheDecorativeOnesHaveNoName) {
    for (WidgetNumber number :
         {WidgetNumber::GlobeView, WidgetNumber::StarView, WidgetNumber::FolderView}) {
        EXPECT_EQ(RoleOf(Widget(number)), QAccessible::Graphic) << static_cast<int>(number);
        EXPECT_TRUE(Name(number).isEmpty())
            << static_cast<int>(number) << ": " << Name(number).toStdString();
        EXPECT_TRUE(Accessible(Widget(number), QAccessible::Description).isEmpty())
            << static_cast<int>(number);
    }
    EXPECT_EQ(RoleOf(Widget(WidgetNumber::ResultIcon)), QAccessible::Graphic);
}

TEST_F(AccessibilityTest, ImageOnlyDeleteButtonCarriesItsNameAsToolTip) {
    auto* button = qobject_cast<QPushButton*>(Widget(WidgetNumber::DeleteButton));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->text().isEmpty());
    EXPECT_EQ(button->toolTip(), QString::fromUtf8("Eintrag löschen"));
}

TEST_F(AccessibilityTest, ResultIconNamesTheOutcomeItShows) {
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

    // Only ResultIcon speaks of outcomes: another view given an outcome picture stays silent.
    window->SetImage(WidgetNumber::GlobeView, ImageNumber::ImageError);
    EXPECT_TRUE(Name(WidgetNumber::GlobeView).isEmpty());
    EXPECT_EQ(Name(WidgetNumber::ResultIcon), QStringLiteral("Erfolg"));
}

TEST_F(AccessibilityTest, MessageLabelSpeaksItsOutcomeAndStatusFieldsTheirTexts) {
    EXPECT_EQ(Accessible(window->StatusField(2), QAccessible::Description),
              QStringLiteral("By Talwick"));

    const char* const outcomes[] = {"Erfolgreich eingetragen", "Fehler: keine g\xFCltige Adresse",
                                    ""};
    for (const char* outcome : outcomes) {
        window->SetText(WidgetNumber::MessageLabel, outcome);
        EXPECT_EQ(Name(WidgetNumber::MessageLabel), FromWindows1252(outcome));
        // A notification, which Orca speaks as it shows up (see AnnouncementTest).
        EXPECT_EQ(RoleOf(Widget(WidgetNumber::MessageLabel)), QAccessible::Notification);
    }
    // Only the message: the status fields stay plain texts.
    for (int field = 0; field < 3; ++field) {
        EXPECT_EQ(RoleOf(window->StatusField(field)), QAccessible::StaticText) << field;
    }

    window->SetStatusText(0, "3 Eintr\xE4ge");
    EXPECT_EQ(Accessible(window->StatusField(0), QAccessible::Name),
              QString::fromUtf8("Anzahl der Einträge"));
    EXPECT_EQ(Accessible(window->StatusField(0), QAccessible::Description),
              QString::fromUtf8("3 Einträge"));
}

// Events reach a screen reader only while Qt's bridge to it is active: on X11 with the
// accessibility bus, which the ctest entry accessibility_events_x11 turns on. Elsewhere these
// tests skip, unless VEMO_REQUIRE_ACCESSIBILITY_EVENTS is set.
class AnnouncementTest : public AccessibilityTest {
protected:
    void SetUp() override {
        AccessibilityTest::SetUp();
        const bool required = qEnvironmentVariableIsSet("VEMO_REQUIRE_ACCESSIBILITY_EVENTS");
        // The X11 bridge turns itself on once the session bus has answered it.
        if (required && !QTest::qWaitFor([] { return QAccessible::isActive(); }, 10000)) {
            FAIL() << "no screen-reader bridge became active on platform "
                   << QApplication::platformName().toStdString();
        }
        if (!QAccessible::isActive()) {
            GTEST_SKIP() << "no screen-reader bridge is active on platform "
                         << QApplication::platformName().toStdString();
        }
        m_previousHandler = QAccessible::installUpdateHandler(RecordAnnouncement);
        g_announcements = &announcements;
    }
    void TearDown() override {
        g_announcements = nullptr;
        if (m_previousHandler != nullptr) QAccessible::installUpdateHandler(m_previousHandler);
        AccessibilityTest::TearDown();
    }

    // The events of that type MessageLabel raised, by the name they carried, one per line; a
    // role other than a notification's is named with it.
    std::string Raised(QAccessible::Event type) const {
        QStringList names;
        for (const Announcement& announcement : announcements) {
            if (announcement.object == Widget(WidgetNumber::MessageLabel) &&
                announcement.type == type) {
                names << (announcement.role == QAccessible::Notification
                              ? announcement.name
                              : QStringLiteral("<role %1> ")
                                        .arg(static_cast<int>(announcement.role)) +
                                    announcement.name);
            }
        }
        return names.join(QLatin1Char('\n')).toStdString();
    }

    std::vector<Announcement> announcements;

private:
    QAccessible::UpdateHandler m_previousHandler = nullptr;
};

// Each outcome raises an alert, which Qt's X11 bridge drops, and shows the notification anew,
// which Orca speaks with the notification's name.
TEST_F(AnnouncementTest, EachOutcomeIsAnnouncedWithItsTextAndEmptyingIsNot) {
    struct Step {
        const char* text;       // Windows-1252
        const char* announced;  // UTF-8
    };
    // The same outcome twice is a new outcome and is announced again.
    const Step steps[] = {
        {"Erfolgreich eingetragen", "Erfolgreich eingetragen"},
        {"Erfolgreich eingetragen", "Erfolgreich eingetragen"},
        {"Ung\xFCltige URL", "Ungültige URL"},
        {"", ""},
    };
    for (const Step& step : steps) {
        window->SetText(WidgetNumber::MessageLabel, step.text);
        EXPECT_EQ(Raised(QAccessible::Alert), step.announced) << step.text;
        EXPECT_EQ(Raised(QAccessible::ObjectShow), step.announced) << step.text;
        announcements.clear();
    }
}

TEST_F(AnnouncementTest, ChangedOutcomeAlsoChangesTheLabelsName) {
    window->SetText(WidgetNumber::MessageLabel, "Erfolgreich eingetragen");
    const auto nameChanged = [this] {
        for (const Announcement& announcement : announcements) {
            if (announcement.object == Widget(WidgetNumber::MessageLabel) &&
                announcement.type == QAccessible::NameChanged &&
                announcement.name == QStringLiteral("Erfolgreich eingetragen")) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(nameChanged());
}

// Tab types a tab character inside the note, so a keyboard user leaves it with Shift+Tab: from
// any focusable widget, Tab and Shift+Tab together must reach every other one.
TEST_F(AccessibilityTest, EveryFocusableWidgetIsReachableByKeyboardAndNamed) {
    const std::set<QWidget*> focusable = FocusableWidgets();
    ASSERT_EQ(focusable.size(), 6u);

    for (QWidget* start : focusable) {
        EXPECT_FALSE(Accessible(start, QAccessible::Name).isEmpty())
            << start->metaObject()->className();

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
                if (to != nullptr && reached.insert(to).second) pending.push_back(to);
            }
        }
        EXPECT_EQ(NamesOf(reached), NamesOf(focusable))
            << "starting at " << Accessible(start, QAccessible::Name).toStdString();
    }
}

// A screen reader walks the tree's rows as shown: texts, which rows open and which is selected.
TEST_F(AccessibilityTest, TreeRowsCarryTheirTextsExpansionAndSelection) {
    window->SetEntryRows(std::make_unique<EntryRows>(kWorkedExample));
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
    tree->selectionModel()->setCurrentIndex(
        window->EntryModel()->IndexOfFlatRow(3),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ(rowsRead(), "Alle Einträge; AB [open]; xy; CD [closed] [selected]; ");

    // A refresh shows every row closed again; what a reader held of the old rows is no longer
    // valid.
    window->SetEntryRows(std::make_unique<EntryRows>(Record("AB", "xy")));
    EXPECT_FALSE(ab->isValid());
    EXPECT_EQ(rowsRead(), "Alle Einträge; AB [closed]; ");
}

}  // namespace

}  // namespace vemo
