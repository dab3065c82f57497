// Input that waited behind a blocking create reaches the window in one go, as QTest delivers it
// here: each click, key and close request one after another with no turn of the event loop
// between them. Their effects must still come in the order the input was made.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "client/ui/event_dispatch.h"
#include "client/ui/image_store.h"
#include "client/ui/main_window.h"
#include "tests/support/named_case.h"
#include "tests/support/temp_dir.h"

namespace vemo {

namespace {

class EventOrderTest : public ::testing::Test {
protected:
    void SetUp() override {
        DecodeEmbeddedImages();
        window.reset(BuildMainWindow());
        window->SetEventHandler(LoopEventHandler(*window, [this] { ++loopEnds; }));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        urlField = static_cast<QLineEdit*>(window->Widget(WidgetNumber::UrlField));
    }
    void TearDown() override {
        window.reset();
        ReleaseImages();
    }

    void Click(WidgetNumber widget) { QTest::mouseClick(window->Widget(widget), Qt::LeftButton); }
    // What the loop does once it is free again: the posted events, which the input came before.
    static void RunLoopOnce() { QCoreApplication::processEvents(); }

    ScopedTempDir dir;
    std::unique_ptr<MainWindow> window;
    QLineEdit* urlField = nullptr;
    int loopEnds = 0;
};

TEST_F(EventOrderTest, TypingAfterPasteEditsThePastedText) {
    QApplication::clipboard()->setText(QStringLiteral("AUS-DER-ABLAGE"));
    urlField->setText(QStringLiteral("http://example.org/alt"));

    Click(WidgetNumber::PasteButton);
    QTest::mouseClick(urlField, Qt::LeftButton);
    QTest::keyClick(urlField, Qt::Key_End);
    QTest::keyClicks(urlField, QStringLiteral("x"));
    RunLoopOnce();

    EXPECT_EQ(urlField->text(), QStringLiteral("AUS-DER-ABLAGEx"));
    EXPECT_TRUE(urlField->hasFocus());
}

// A button pressed before the close request acts; pressed after it, it does not.
struct CloseCase : NamedCase {
    WidgetNumber button;
    bool afterClose;
};

class CloseOrderTest : public EventOrderTest, public ::testing::WithParamInterface<CloseCase> {
protected:
    // Whether the button's action shows on the window.
    bool Acted(WidgetNumber button) {
        if (button == WidgetNumber::PasteButton) return urlField->text() == kClipboardText;
        // An empty UrlField: the create refuses at once, without asking the service.
        return !window->ReadText(WidgetNumber::MessageLabel).empty();
    }
    const QString kClipboardText = QStringLiteral("AUS-DER-ABLAGE");
};

TEST_P(CloseOrderTest, ButtonActsOnlyBeforeTheCloseRequest) {
    const CloseCase& c = GetParam();
    QApplication::clipboard()->setText(kClipboardText);
    urlField->clear();

    if (c.afterClose) {
        EXPECT_FALSE(window->close());
    }
    Click(c.button);
    RunLoopOnce();

    EXPECT_EQ(loopEnds, c.afterClose ? 1 : 0);
    EXPECT_EQ(Acted(c.button), !c.afterClose);
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, CloseOrderTest,
    ::testing::Values(CloseCase{{"CreateBefore"}, WidgetNumber::CreateButton, false},
                      CloseCase{{"CreateAfter"}, WidgetNumber::CreateButton, true},
                      CloseCase{{"PasteBefore"}, WidgetNumber::PasteButton, false},
                      CloseCase{{"PasteAfter"}, WidgetNumber::PasteButton, true}),
    CaseName());

TEST_F(EventOrderTest, SecondCloseRequestEndsTheLoopOnlyOnce) {
    EXPECT_FALSE(window->close());
    EXPECT_FALSE(window->close());
    RunLoopOnce();
    EXPECT_EQ(loopEnds, 1);
    EXPECT_TRUE(window->isVisible());
}

}  // namespace

}  // namespace vemo
