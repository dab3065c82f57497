/*
 * Checks how note and URL texts travel through the real main window, built in a fresh temporary
 * directory. A note typed as Unicode is read back as one byte per character, written into the
 * store by a create, and restored when its entry is clicked. Long URLs are sent and stored whole,
 * while clipboard text over the request limit is refused. The message label is compared pixel by
 * pixel so that only its first line may show, and both text fields' context menus are checked for
 * German items.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTextDocument>
#include <QTextEdit>
#include <memory>
#include <string>
#include <vector>

#include "client/actions/create_short_link_internal.h"
#include "client/actions/entry_actions.h"
#include "client/net/http_fetch.h"
#include "client/ui/entry_list_model.h"
#include "client/ui/image_store.h"
#include "client/ui/main_window.h"
#include "tests/support/store_test_helpers.h"
#include "tests/support/temp_dir.h"

namespace vemo {

namespace {

// The main window in a fresh working directory of its own.
class WindowTextsTest : public ::testing::Test {
protected:
    // Images are decoded before the window is built, and TearDown destroys the window before
    // releasing them, so the window never outlives the images.
    void SetUp() override {
        DecodeEmbeddedImages();
        window.reset(BuildMainWindow());
    }
    void TearDown() override {
        window.reset();
        ReleaseImages();
    }

    // The static_cast does not check the widget's type; it takes the NoteEditor widget to be a
    // QTextEdit.
    QTextEdit* NoteEditor() const {
        return static_cast<QTextEdit*>(window->Widget(WidgetNumber::NoteEditor));
    }
    // Selects the link row of entry k and acts on it as a left click in the tree does.
    void ShowEntry(int k) {
        // An ASSERT inside a void helper only returns from ShowEntry, so the calling test goes on
        // and its next EXPECT fails instead.
        auto* tree = qobject_cast<QAbstractItemView*>(window->Widget(WidgetNumber::EntryTree));
        ASSERT_NE(tree, nullptr);
        // Entry k's link row is flat row 2k-1, so entry 1 is row 1 and entry 2 is row 3; this
        // assumes each entry takes two flat rows after row 0.
        tree->setCurrentIndex(window->EntryModel()->IndexOfFlatRow(2 * k - 1));
        ShowSelectedEntry(*window);
    }

    // Constructed before SetUp runs, so the window is built inside the fresh directory, and as a
    // member declared earlier it is destroyed after the window.
    ScopedTempDir dir;
    std::unique_ptr<MainWindow> window;
};

// typed is the UTF-16 text put into the editor, and stored is the byte string expected from
// ReadText and in the store record, one byte per character.
struct NoteCase {
    const char* name;
    std::u16string typed;
    std::string stored;
};

// 0x80 to 0x9F as Windows-1252 reads them; the five bytes it leaves undefined stand for the
// control characters of the same number.
const std::u16string kHighRange = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                   0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// In the 0x80 to 0x9F case the typed characters come from kHighRange while the stored bytes are
// the raw numbers; in the other loops the typed code point equals its byte.
std::vector<NoteCase> NoteCases() {
    std::vector<NoteCase> cases = {
        {"no-break space", u"a\u00A0b", std::string("a\xA0") + "b"},
        {"soft hyphen", u"Trenn\u00ADung", std::string("Trenn\xAD") + "ung"},
        {"tab", u"a\tb\t", "a\tb\t"},
        {"only blanks and no-break spaces", u" \u00A0 \u00A0", " \xA0 \xA0"},
    };
    NoteCase high{"0x80 to 0x9F", kHighRange, {}};
    for (int byte = 0x80; byte <= 0x9F; ++byte) high.stored.push_back(static_cast<char>(byte));
    cases.push_back(high);
    NoteCase upper{"0xA0 to 0xFF", {}, {}};
    for (int byte = 0xA0; byte <= 0xFF; ++byte) {
        upper.typed.push_back(static_cast<char16_t>(byte));
        upper.stored.push_back(static_cast<char>(byte));
    }
    cases.push_back(upper);
    NoteCase controls{"control characters other than line breaks", {}, {}};
    for (int byte = 0x01; byte < 0x20; ++byte) {
        // Line feed and carriage return are left out here because LineBreaksOfANoteReadAsLineFeeds
        // covers line breaks.
        if (byte == '\n' || byte == '\r') continue;
        controls.typed.push_back(static_cast<char16_t>(byte));
        controls.stored.push_back(static_cast<char>(byte));
    }
    cases.push_back(controls);
    return cases;
}

TEST_F(WindowTextsTest, EveryWindows1252CharacterOfANoteIsStoredAsItsByteAndComesBackOnAClick) {
    const std::string link = "http://localhost/aB3";
    // The fake server ignores its arguments and always answers with the same link.
    const auto answerWithLink = [&](const std::string&, std::int32_t) { return link; };
    for (const NoteCase& c : NoteCases()) {
        SCOPED_TRACE(c.name);
        const QString typed = QString::fromStdU16String(c.typed);
        // The store is emptied each round, so the file holds exactly one record after the create,
        // and entry 1 is the one just made.
        WriteFileBytes(kStoreFileName, "");
        NoteEditor()->clear();
        NoteEditor()->insertPlainText(typed);
        EXPECT_EQ(window->ReadText(WidgetNumber::NoteEditor), c.stored);

        CreateShortLinkWith("http://example.org/", *window, answerWithLink);
        EXPECT_EQ(ReadFileBytes(kStoreFileName), Record(link, c.stored));

        ShowEntry(1);
        // toRawText keeps characters such as the no-break space as they are, whereas toPlainText
        // would turn that space into an ordinary one.
        EXPECT_EQ(NoteEditor()->document()->toRawText(), typed);
        EXPECT_EQ(window->ReadText(WidgetNumber::NoteEditor), c.stored);
    }
}

TEST_F(WindowTextsTest, LineBreaksOfANoteReadAsLineFeeds) {
    NoteEditor()->insertPlainText(QStringLiteral("eins\nzwei"));
    // Shift+Enter breaks a line inside the paragraph.
    NoteEditor()->textCursor().insertText(QString(QChar::LineSeparator) + QStringLiteral("drei"));
    // A paragraph break from "\n" and a QChar::LineSeparator both read as a single line feed.
    EXPECT_EQ(window->ReadText(WidgetNumber::NoteEditor), "eins\nzwei\ndrei");
}

TEST_F(WindowTextsTest, UrlFieldTakesLongTextsWholeAndTheCreateSendsThemWhole) {
    // The URL is 22 + 40000 = 40022 bytes and the link 17 + 40000 = 40017 bytes, both far beyond a
    // typical line-edit length.
    const std::string longUrl = "http://example.org/?q=" + std::string(40000, 'x');
    const std::string link = "http://localhost/" + std::string(40000, 'k');
    std::vector<std::string> requests;
    const auto answerWithLink = [&](const std::string& url, std::int32_t) {
        requests.push_back(url);
        return link;
    };

    QApplication::clipboard()->setText(QString::fromStdString(longUrl));
    window->PasteClipboardIntoUrlField();
    CreateShortLinkWith(window->ReadUrlForRequest(), *window, answerWithLink);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], BuildRequestUrl(longUrl));

    // The link is stored and shown whole, and "Erstellen" again sends all of it.
    EXPECT_EQ(ReadFileBytes(kStoreFileName), Record(link, ""));
    // After the create, the URL field shows the returned short link, so the second create sends
    // that link as its URL.
    EXPECT_EQ(window->ReadText(WidgetNumber::UrlField), link);
    CreateShortLinkWith(window->ReadUrlForRequest(), *window, answerWithLink);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1], BuildRequestUrl(link));
}

TEST_F(WindowTextsTest, ClipboardTextLongerThanTheFieldIsRefusedInsteadOfSentCut) {
    // Ten characters over kMaxRequestUrlBytes; the callback must never run, and the label reports
    // the refusal.
    QApplication::clipboard()->setText(QString(kMaxRequestUrlBytes + 10, QLatin1Char('u')));
    window->PasteClipboardIntoUrlField();
    bool sent = false;
    CreateShortLinkWith(window->ReadUrlForRequest(), *window,
                        [&](const std::string&, std::int32_t) {
                            sent = true;
                            return std::string("http://localhost/x");
                        });
    EXPECT_FALSE(sent);
    EXPECT_EQ(window->ReadText(WidgetNumber::MessageLabel), "URL zu lang");
}

// The rows in which two pictures differ, such as "37 38 39 "; "" when they are alike.
std::string RowsThatDiffer(const QImage& a, const QImage& b) {
    // A non-empty text for differing sizes makes callers that compare against "" count the
    // pictures as different.
    if (a.size() != b.size()) return "the sizes differ";
    std::string rows;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) {
                rows += std::to_string(y) + ' ';
                // Each differing row is listed once, so differences in rows 37 and 38 give "37 38
                // ".
                break;
            }
        }
    }
    return rows;
}

TEST_F(WindowTextsTest, MessageLabelShowsWholeLinesOnlyAndKeepsItsPlace) {
    QWidget* label = window->Widget(WidgetNumber::MessageLabel);
    const auto picture = [&](const std::string& text) {
        window->SetColour(WidgetNumber::MessageLabel, ColourAttribute::TextColour,
                          MakeColourValue(255, 22, 22));
        window->SetText(WidgetNumber::MessageLabel, text);
        return label->grab().toImage();
    };
    const QImage firstLineAlone = picture("Fehler:");
    // "Fehler:" must draw visibly, or the equality checks below would pass trivially.
    ASSERT_NE(RowsThatDiffer(firstLineAlone, picture("")), "");
    // Each rest is wider than the label, so it wraps onto a second line, whose top would show
    // below the first: accents, tall strokes, descenders, capitals.
    for (const std::string& rest : {std::string(25, '\xC9'), std::string(50, '|'),
                                    std::string(45, 'j'), std::string(41, 'W') + " \xC4\xD6\xDC"}) {
        // Each picture must match "Fehler:" alone, so nothing of the wrapped second line may show
        // in any pixel row.
        EXPECT_EQ(RowsThatDiffer(picture("Fehler: " + rest), firstLineAlone), "") << rest;
    }
    // The label keeps a fixed place of 400 x 40 at (100, 145) rather than growing to fit wrapped
    // text.
    EXPECT_EQ(label->geometry(), QRect(100, 145, 400, 40));
}

// The items of a widget's context menu without the shortcuts Qt writes behind a tab.
template <typename Field>
QStringList ContextMenuTexts(Field* field) {
    // The caller owns the menu that createStandardContextMenu returns, so the unique_ptr deletes
    // it.
    const std::unique_ptr<QMenu> menu(field->createStandardContextMenu());
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        // Separators are skipped, and section keeps the text before the first tab, so
        // "&Kopieren\tCtrl+C" becomes "&Kopieren".
        if (!action->isSeparator()) texts.append(action->text().section(QLatin1Char('\t'), 0, 0));
    }
    return texts;
}

TEST_F(WindowTextsTest, ContextMenusOfTheTextFieldsSpeakGerman) {
    // Mnemonic ampersands are part of the expected texts; contains makes order and extra items
    // irrelevant.
    const QStringList german = {
        QStringLiteral("&Rückgängig"),    QStringLiteral("Wieder&herstellen"),
        QStringLiteral("&Ausschneiden"),  QStringLiteral("&Kopieren"),
        QStringLiteral("Einf&ügen"),      QStringLiteral("Löschen"),
        QStringLiteral("Alles auswählen")};
    const QStringList urlField =
        ContextMenuTexts(static_cast<QLineEdit*>(window->Widget(WidgetNumber::UrlField)));
    const QStringList noteEditor = ContextMenuTexts(NoteEditor());
    for (const QString& text : german) {
        // On failure the field's actual items are printed joined by '|'.
        EXPECT_TRUE(urlField.contains(text)) << "UrlField: " << urlField.join(u'|').toStdString();
        EXPECT_TRUE(noteEditor.contains(text))
            << "NoteEditor: " << noteEditor.join(u'|').toStdString();
    }
}

}  // namespace

}  // namespace vemo
