/*
 * Tests the create-short-link action against a FakeWindow and a fetch function that records each
 * request URL and timeout and returns an answer the test sets. Parameterised suites cover the
 * outcomes and their call order, how the long URL is escaped into the request, stores that already
 * hold the link, and stores that cannot be written. Single tests check that failures leave fields
 * and store untouched, the request length limit, and the bytes on the wire through a
 * ScriptedServer. Each test holds a ScopedTempDir while the store is read and written by
 * kStoreFileName.
 */
#include "client/actions/create_short_link.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "client/actions/create_short_link_internal.h"
#include "client/net/http_fetch.h"
#include "client/net/http_fetch_internal.h"
#include "tests/support/fake_window.h"
#include "tests/support/named_case.h"
#include "tests/support/scripted_server.h"
#include "tests/support/store_test_helpers.h"
#include "tests/support/temp_dir.h"

namespace vemo {

namespace {

// Every request must start with this prefix, and the escaped long URL follows it directly.
const std::string kRequestPrefix = std::string("http://") + ServiceHost + "/index.php?longurl=";
// A window with a long URL typed and a note, and a service whose answer the test sets.
class CreateShortLinkTest : public testing::Test {
protected:
    void SetUp() override {
        // Preset field texts let failure tests prove the fields are left as they were. Create
        // takes the long URL as an argument, not from the field.
        window.texts[WidgetNumber::UrlField] = "http://example.com/long";
        window.texts[WidgetNumber::NoteEditor] = "my note";
    }

    void Create(const std::string& longUrl) { CreateShortLinkWith(longUrl, window, fetch); }

    ColourValue MessageColour() {
        return window
            .colours[std::make_pair(WidgetNumber::MessageLabel, ColourAttribute::TextColour)];
    }

    // Texts of the link rows of EntryTree.
    std::vector<std::string> ListedLinks() {
        std::vector<std::string> links;
        // Starts at row 1 and keeps only top-level rows, so note rows beneath a link are not
        // counted.
        for (int row = 1; row < window.EntryRowCount(); ++row)
            if (window.EntryRowLevel(row) == TreeLevel::TopLevel)
                links.push_back(window.EntryRowText(row));
        return links;
    }

    ScopedTempDir dir;
    FakeWindow window;
    std::string answer;
    std::vector<std::string> requests;
    std::vector<std::int32_t> timeouts;
    // The fetch records what was asked and returns whatever answer holds at the time of the call.
    FetchFunction fetch = [this](const std::string& url, std::int32_t timeoutMs) {
        requests.push_back(url);
        timeouts.push_back(timeoutMs);
        return answer;
    };
};

// --- The three outcomes ----------------------------------------------------------------------

struct OutcomeCase : NamedCase {
    std::string longUrl;
    std::string answer;
    ColourValue colour;
    std::string message;
    ImageNumber icon;
    std::vector<std::string> calls;  // up to the message, the list refresh follows
};
class CreateOutcome : public CreateShortLinkTest,
                      public testing::WithParamInterface<OutcomeCase> {};

TEST_P(CreateOutcome, ShowsColourTextAndIconInOrder) {
    const OutcomeCase& c = GetParam();
    answer = c.answer;
    Create(c.longUrl);

    // Every outcome, even the empty-field warning, sets the URL field's geometry to width 480.
    EXPECT_EQ(window.geometry[WidgetNumber::UrlField].width, 480);
    EXPECT_EQ(MessageColour(), c.colour);
    EXPECT_EQ(window.texts[WidgetNumber::MessageLabel], c.message);
    EXPECT_EQ(window.images[WidgetNumber::ResultIcon], c.icon);
    // Only the leading calls are compared, since a success adds the list refresh's calls after the
    // message.
    ASSERT_GE(window.calls.size(), c.calls.size());
    EXPECT_EQ(std::vector<std::string>(window.calls.begin(),
                                       window.calls.begin() + static_cast<long>(c.calls.size())),
              c.calls);
    const bool success = c.icon == ImageNumber::ImageSuccess;
    EXPECT_EQ(window.refreshCount, success ? 1 : 0);
    EXPECT_EQ(window.calls.size() > c.calls.size(), success)
        << "only a success refreshes the list afterwards";
    // An empty long URL is refused before any request; every other case asks exactly once.
    EXPECT_EQ(requests.size(), c.longUrl.empty() ? 0u : 1u);
}

// Each case gives a name, long URL, answer, message colour, message, icon and leading calls. The
// empty-field case has an answer that would succeed, so any outcome other than the warning would
// show that a request was made. On success the image and field texts come before the message
// colour and text.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, CreateOutcome,
    testing::Values(OutcomeCase{"EmptyFieldWarnsWithoutRequest",
                                "",
                                "http://never.asked/",
                                1473279,
                                "Keine URL Eingegeben",
                                ImageNumber::ImageWarning,
                                {"SetGeometry UrlField", "SetColour MessageLabel",
                                 "SetText MessageLabel", "SetImage ResultIcon"}},
                    OutcomeCase{"AnswerWithoutLinkIsShownInRed",
                                "http://example.com/long",
                                "Ung\xFCltige URL",
                                1447679,
                                "Ung\xFCltige URL",
                                ImageNumber::ImageError,
                                {"SetGeometry UrlField", "SetColour MessageLabel",
                                 "SetText MessageLabel", "SetImage ResultIcon"}},
                    OutcomeCase{"NoAnswerLeavesTheMessageEmpty",
                                "http://example.com/long",
                                "",
                                1447679,
                                "",
                                ImageNumber::ImageError,
                                {"SetGeometry UrlField", "SetColour MessageLabel",
                                 "SetText MessageLabel", "SetImage ResultIcon"}},
                    OutcomeCase{
                        "LinkIsStoredAndListed",
                        "http://example.com/long",
                        "http://s.example/a",
                        6804075,
                        "Erfolgreich eingetragen",
                        ImageNumber::ImageSuccess,
                        {"SetGeometry UrlField", "SetImage ResultIcon", "SetText UrlField",
                         "SetText NoteEditor", "SetColour MessageLabel", "SetText MessageLabel"}}),
    CaseName());

TEST_F(CreateShortLinkTest, SuccessStoresTheLinkWithTheNoteAndEmptiesTheNote) {
    answer = "http://s.example/a";
    Create("http://example.com/long");
    // The store then holds exactly one record, the short link with the note, and the note field is
    // emptied.
    EXPECT_EQ(ReadFileBytes(kStoreFileName), Record("http://s.example/a", "my note"));
    EXPECT_EQ(window.texts[WidgetNumber::UrlField], "http://s.example/a");
    EXPECT_EQ(window.texts[WidgetNumber::NoteEditor], "");
    EXPECT_EQ(ListedLinks(), std::vector<std::string>{"http://s.example/a"});
    // FakeWindow keeps the status text as given, with its Latin-1 byte.
    EXPECT_EQ(window.statusTexts[0], "1 Eintr\xE4ge");
}

// --- What is sent ----------------------------------------------------------------------------

struct RequestCase : NamedCase {
    std::string longUrl;
    std::string sent;  // behind "longurl="
};
class CreateRequest : public CreateShortLinkTest,
                      public testing::WithParamInterface<RequestCase> {};

TEST_P(CreateRequest, SendsTheLongUrlAsOneQueryValue) {
    answer = "http://s.example/a";
    Create(GetParam().longUrl);
    ASSERT_EQ(requests.size(), 1u);
    // The cases show which bytes are escaped: &, the control bytes tried, NUL and 0x7F become %XX,
    // while blanks, %, +, # and high bytes go as they are.
    EXPECT_EQ(requests[0], kRequestPrefix + GetParam().sent);
    // Each request is given a 5000 ms timeout.
    EXPECT_EQ(timeouts[0], 5000);
}

INSTANTIATE_TEST_SUITE_P(
    LongUrls, CreateRequest,
    testing::Values(
        RequestCase{"BlanksGoUnchanged", "   ", "   "},
        RequestCase{"EveryAmpersandIsEncoded", "http://x.example/?a=1&b=2&&c",
                    "http://x.example/?a=1%26b=2%26%26c"},
        RequestCase{"PercentPlusAndHashGoUnchanged", "a%26b+c#d?e=f/g", "a%26b+c#d?e=f/g"},
        RequestCase{"LineBreaksCannotAddRequestLines", "x\r\nHost: evil\r\n\r\nGET /",
                    "x%0D%0AHost: evil%0D%0A%0D%0AGET /"},
        RequestCase{"ControlBytesAndDeleteAreEncoded",
                    std::string("\x01\t\x1F\x7F", 4) + std::string(1, '\0'), "%01%09%1F%7F%00"},
        RequestCase{"HighBytesGoUnchanged", "\x80\xE4\xFF", "\x80\xE4\xFF"}),
    CaseName());

TEST_F(CreateShortLinkTest, PressingAgainSendsTheShortLinkItself) {
    answer = "http://s.example/a\r\n";
    Create("http://example.com/long");
    // The first answer's trailing CR LF does not reach the URL field, so pressing again sends the
    // bare short link.
    Create(window.ReadText(WidgetNumber::UrlField));
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1], kRequestPrefix + "http://s.example/a");
}

// The service host resolves to this machine only with the default build setting.
bool ServiceHostIsLocal() {
    // True for "localhost" or any text inet_pton reads as an IPv4 address.
    in_addr address{};
    return std::string(ServiceHost) == "localhost" ||
           inet_pton(AF_INET, ServiceHost, &address) == 1;
}

TEST_F(CreateShortLinkTest, RequestOnTheWireIsTheGetLineAndAnEmptyLine) {
    if (!ServiceHostIsLocal()) GTEST_SKIP() << "VEMO_SERVICE_HOST is not this machine";
    ScriptedServer server({ScriptedServer::Send("HTTP/1.0 200 OK\r\n\r\nhttp://s.example/w")});
    ASSERT_TRUE(server.Listening());
    // The real fetch goes to the scripted server's port, so the test sees the raw request bytes.
    CreateShortLinkWith("a b&c\r\n", window, [&](const std::string& url, std::int32_t timeoutMs) {
        return FetchHttpOnPort(url, timeoutMs, server.Port());
    });
    // Only the GET line and an empty line are sent. The blank stays, & becomes %26 and CR LF
    // becomes %0D%0A, so the long URL cannot add lines of its own.
    EXPECT_EQ(server.Received(), "GET " + kRequestPrefix + "a b%26c%0D%0A HTTP/1.0\r\n\r\n");
    EXPECT_EQ(window.texts[WidgetNumber::UrlField], "http://s.example/w");
    EXPECT_EQ(ReadFileBytes(kStoreFileName), Record("http://s.example/w", "my note"));
}

// --- Failures leave everything else alone ----------------------------------------------------

TEST_F(CreateShortLinkTest, AnswerWithoutPlainHttpLinkFailsAndChangesNothingElse) {
    WriteFileBytes(kStoreFileName, Record("http://old", "n"));
    for (const std::string failing :
         {"https://s.example/a", "HTTP://S.EXAMPLE/A", "http:/s.example", ""}) {
        answer = failing;
        Create("http://example.com/long");
        EXPECT_EQ(window.texts[WidgetNumber::MessageLabel], failing);
        EXPECT_EQ(window.images[WidgetNumber::ResultIcon], ImageNumber::ImageError) << failing;
    }
    EXPECT_EQ(window.texts[WidgetNumber::UrlField], "http://example.com/long");
    EXPECT_EQ(window.texts[WidgetNumber::NoteEditor], "my note");
    // Four failures in a row leave the old store, both fields and the list untouched.
    EXPECT_EQ(ReadFileBytes(kStoreFileName), Record("http://old", "n"));
    EXPECT_EQ(window.refreshCount, 0);
}

TEST_F(CreateShortLinkTest, EmptyFieldTouchesNeitherFieldsNorStore) {
    Create("");
    EXPECT_EQ(window.texts[WidgetNumber::UrlField], "http://example.com/long");
    EXPECT_EQ(window.texts[WidgetNumber::NoteEditor], "my note");
    EXPECT_FALSE(std::filesystem::exists(kStoreFileName));
}

struct TooLongCase {
    const char* name;
    std::string longUrl;
};

// Long URLs whose request URL is one byte or more past what the fetch sends.
std::vector<TooLongCase> TooLongCases() {
    // room is what the request leaves for the escaped long URL after the prefix.
    const std::size_t room = kMaxRequestUrlBytes - kRequestPrefix.size();
    // With room 100, 34 ampersands escape to 102 bytes, two past the limit, while 33 would fit at
    // 99.
    return {
        {"one byte too long", std::string(room + 1, 'u')},
        {"as long as the field holds", std::string(kMaxRequestUrlBytes, 'u')},
        // Each "&" goes out as "%26": a third of the room in them is past it.
        {"too long once its ampersands are escaped", std::string(room / 3 + 1, '&')},
    };
}

TEST_F(CreateShortLinkTest, LongUrlThatFitsTheRequestExactlyIsSentWhole) {
    answer = "http://s.example/w";
    // Exactly room plain bytes fill the request to its limit and must still be sent.
    const std::string longUrl(kMaxRequestUrlBytes - kRequestPrefix.size(), 'u');
    Create(longUrl);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], kRequestPrefix + longUrl);
    EXPECT_EQ(window.texts[WidgetNumber::MessageLabel], "Erfolgreich eingetragen");
}

TEST_F(CreateShortLinkTest, LongUrlTooLongForTheRequestFailsInRedAndSendsNothing) {
    answer = "http://s.example/w";
    WriteFileBytes(kStoreFileName, Record("http://old", "n"));
    // A too-long URL is refused before the fetch, so requests stays empty through all three cases.
    for (const TooLongCase& c : TooLongCases()) {
        SCOPED_TRACE(c.name);
        Create(c.longUrl);
        EXPECT_TRUE(requests.empty());
        EXPECT_EQ(MessageColour(), MakeColourValue(255, 22, 22));
        EXPECT_EQ(window.texts[WidgetNumber::MessageLabel], "URL zu lang");
        EXPECT_EQ(window.images[WidgetNumber::ResultIcon], ImageNumber::ImageError);
        EXPECT_EQ(window.texts[WidgetNumber::UrlField], "http://example.com/long");
        EXPECT_EQ(window.texts[WidgetNumber::NoteEditor], "my note");
    }
    EXPECT_EQ(ReadFileBytes(kStoreFileName), Record("http://old", "n"));
    EXPECT_EQ(window.refreshCount, 0);
}

// --- Storing ---------------------------------------------------------------------------------

TEST_F(CreateShortLinkTest, ErrorPageContainingALinkIsStoredWholeAsOneLine) {
    answer = "<html>\r\n<p>Error 500, see http://status.example</p>\r\n</html>\r\n";
    const std::string shown = "<html> <p>Error 500, see http://status.example</p> </html>";
    Create("http://example.com/long");
    EXPECT_EQ(window.texts[WidgetNumber::MessageLabel], "Erfolgreich eingetragen");
    EXPECT_EQ(window.texts[WidgetNumber::UrlField], shown);
    EXPECT_EQ(ReadFileBytes(kStoreFileName), Record(shown, "my note"));
    EXPECT_EQ(ListedLinks(), std::vector<std::string>{shown});
}

struct PresentCase : NamedCase {
    std::string store;
};
class LinkAlreadyPresent : public CreateShortLinkTest,
                           public testing::WithParamInterface<PresentCase> {};

// The short link is found anywhere in the store's bytes: as a stored link, inside a longer link or
// inside a note. The run still reports success and refreshes the list, but it writes nothing and
// keeps the note.
TEST_P(LinkAlreadyPresent, IsNotStoredAgainAndTheNoteStays) {
    WriteFileBytes(kStoreFileName, GetParam().store);
    answer = "http://s.example/a";
    Create("http://example.com/long");
    EXPECT_EQ(ReadFileBytes(kStoreFileName), GetParam().store);
    EXPECT_EQ(window.texts[WidgetNumber::NoteEditor], "my note");
    EXPECT_EQ(window.texts[WidgetNumber::UrlField], "http://s.example/a");
    // Uses the same colour value as the success case.
    EXPECT_EQ(MessageColour(), 6804075u);
    EXPECT_EQ(window.texts[WidgetNumber::MessageLabel], "Erfolgreich eingetragen");
    EXPECT_EQ(window.refreshCount, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, LinkAlreadyPresent,
    testing::Values(PresentCase{"AsStoredLink",
                                Record("http://x", "") + Record("http://s.example/a", "old")},
                    PresentCase{"InsideLongerLink", Record("http://s.example/abc", "old")},
                    PresentCase{"InsideNote", Record("http://x", "see http://s.example/a too")}),
    CaseName());

TEST_F(CreateShortLinkTest, AnswerEndingInLineBreakIsStoredOnceAndHidesNoLaterEntry) {
    answer = "http://s.example/a\r\n";
    Create("http://example.com/1");
    window.texts[WidgetNumber::NoteEditor] = "second try";
    Create("http://example.com/1");
    answer = "http://s.example/b\n";
    window.texts[WidgetNumber::NoteEditor] = "other";
    Create("http://example.com/2");

    // After its CR LF is dropped, the second answer equals the first, so it is not stored again.
    // The third, ending in LF alone, adds a second record.
    EXPECT_EQ(ReadFileBytes(kStoreFileName),
              Record("http://s.example/a", "my note") + Record("http://s.example/b", "other"));
    EXPECT_EQ(ListedLinks(),
              (std::vector<std::string>{"http://s.example/a", "http://s.example/b"}));
    EXPECT_EQ(window.statusTexts[0], "2 Eintr\xE4ge");
}

// A link the service made is shown even where the store cannot keep it, so it can be copied;
// the outcome still says it was not stored, and the note stays for another try.
struct UnwritableCase : NamedCase {
    // Prepares the store name before the run, as a directory or as a symbolic link to itself.
    std::function<void()> make;
};
class UnwritableStore : public CreateShortLinkTest,
                        public testing::WithParamInterface<UnwritableCase> {};

TEST_P(UnwritableStore, ShowsTheShortLinkButNotAsStored) {
    GetParam().make();
    // The file type at the store name, taken without following links, must be the same after the
    // failed store.
    const std::filesystem::file_type before =
        std::filesystem::symlink_status(kStoreFileName).type();
    answer = "http://s.example/a\r\n";
    Create("http://example.com/long");
    EXPECT_EQ(window.texts[WidgetNumber::UrlField], "http://s.example/a");
    EXPECT_EQ(window.texts[WidgetNumber::MessageLabel], "Nicht gespeichert");
    EXPECT_EQ(MessageColour(), MakeColourValue(255, 22, 22));
    EXPECT_EQ(window.images[WidgetNumber::ResultIcon], ImageNumber::ImageError);
    EXPECT_EQ(window.texts[WidgetNumber::NoteEditor], "my note");
    EXPECT_EQ(window.refreshCount, 0);
    // Unlike a success, the URL field is set before the colour and the image comes last, and no
    // refresh calls follow.
    EXPECT_EQ(window.calls,
              (std::vector<std::string>{"SetGeometry UrlField", "SetText UrlField",
                                        "SetColour MessageLabel", "SetText MessageLabel",
                                        "SetImage ResultIcon"}));
    EXPECT_EQ(std::filesystem::symlink_status(kStoreFileName).type(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, UnwritableStore,
    testing::Values(
        UnwritableCase{"Directory", [] { std::filesystem::create_directory(kStoreFileName); }},
        UnwritableCase{"SymlinkLoop",
                       [] { std::filesystem::create_symlink(kStoreFileName, kStoreFileName); }}),
    CaseName());

// --- Through port 80 itself, inside a private network namespace -----------------------------

TEST(CreateShortLinkPort80, AsksTheServiceOnPort80AndStoresItsLink) {
    // The test binds port 80, so it runs only when VEMO_PRIVATE_NETNS is set. CreateShortLink is
    // called without a fetch function, and the server listens on kHttpPort.
    if (std::getenv("VEMO_PRIVATE_NETNS") == nullptr)
        GTEST_SKIP() << "binds 127.0.0.1:80; runs only inside a private network namespace "
                        "(ctest entry create_short_link_port80_netns)";
    if (!ServiceHostIsLocal()) GTEST_SKIP() << "VEMO_SERVICE_HOST is not this machine";
    ScopedTempDir dir;
    FakeWindow window;
    window.texts[WidgetNumber::NoteEditor] = "n";
    ScriptedServer server({ScriptedServer::Send("HTTP/1.0 200 OK\r\n\r\nhttp://s.example/80")},
                          kHttpPort);
    ASSERT_TRUE(server.Listening()) << "cannot bind port 80";
    CreateShortLink("http://example.com/?a=1&b=2", window);
    EXPECT_EQ(server.Received(),
              "GET " + kRequestPrefix + "http://example.com/?a=1%26b=2 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(ReadFileBytes(kStoreFileName), Record("http://s.example/80", "n"));
    EXPECT_EQ(window.texts[WidgetNumber::MessageLabel], "Erfolgreich eingetragen");
}

}  // namespace

}  // namespace vemo
