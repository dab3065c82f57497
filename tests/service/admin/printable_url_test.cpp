// The admin's lines show every URL on one line, in the order it is stored: characters that steer
// a terminal (controls, line separators, bidi controls) come out as the %XX escapes of their UTF-8
// bytes, everything else as it is. The real "shortlink-service admin list" and "show".
#include "service/admin/printable_url.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace vemo {

namespace {

constexpr std::chrono::seconds kWait{10};

std::string Utf8(char32_t c) {
    std::string bytes;
    if (c < 0x80) {
        bytes += static_cast<char>(c);
    } else if (c < 0x800) {
        bytes += static_cast<char>(0xC0 | (c >> 6));
        bytes += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        bytes += static_cast<char>(0xE0 | (c >> 12));
        bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (c & 0x3F));
    }
    return bytes;
}

std::string Escaped(const std::string& bytes) {
    std::string escaped;
    for (const char byte : bytes) {
        char text[4];
        std::snprintf(text, sizeof text, "%%%02X", static_cast<unsigned char>(byte));
        escaped += text;
    }
    return escaped;
}

struct CodePointRow {
    char32_t codePoint;
    bool escaped;
};

// Every character the lines escape beyond the C0 controls, and neighbours that stay as they are.
std::vector<CodePointRow> CodePointRows() {
    std::vector<CodePointRow> rows;
    for (char32_t c = 0x80; c <= 0x9F; ++c) rows.push_back({c, true});  // C1 controls
    for (const char32_t c : {0x061C, 0x200E, 0x200F, 0x2028, 0x2029, 0x202A, 0x202B, 0x202C, 0x202D,
                             0x202E, 0x2066, 0x2067, 0x2068, 0x2069}) {
        rows.push_back({c, true});
    }
    for (const char32_t c : {0x7E, 0xA0, 0xE4, 0x061B, 0x061D, 0x200D, 0x2010, 0x2027, 0x202F,
                             0x2065, 0x206A, 0x20AC}) {
        rows.push_back({c, false});
    }
    return rows;
}

std::string UrlWith(char32_t c) { return "http://a.example/x" + Utf8(c) + "y"; }

std::string PrintedUrlWith(const CodePointRow& row) {
    const std::string bytes = Utf8(row.codePoint);
    return "http://a.example/x" + (row.escaped ? Escaped(bytes) : bytes) + "y";
}

std::string CodeOf(char32_t c) {
    char code[16];
    std::snprintf(code, sizeof code, "u%04X", static_cast<unsigned>(c));
    return code;
}

TEST(PrintableUrl, EscapesWhatSteersTheTerminal) {
    for (const CodePointRow& row : CodePointRows()) {
        EXPECT_EQ(PrintableUrl(UrlWith(row.codePoint)), PrintedUrlWith(row))
            << std::hex << static_cast<unsigned>(row.codePoint);
    }
    // C0 controls and DEL as before; Windows-1252 bytes as the characters they stand for, the
    // undefined 0x81 and 0x9D as the C1 controls browsers read them as.
    EXPECT_EQ(PrintableUrl("http://a.example/\t\x1B[2J\x7F"), "http://a.example/%09%1B[2J%7F");
    EXPECT_EQ(PrintableUrl("http://a.example/\xE4!\x80\x81\x9D"),
              "http://a.example/\xC3\xA4!\xE2\x82\xAC%C2%81%C2%9D");
}

TEST(AdminLines, ListAndShowEscapeEveryRowAsTheTableSays) {
    ScopedTempDir dir;
    const std::string database = (dir.Path() / "links.db").string();
    const std::vector<CodePointRow> rows = CodePointRows();
    std::string csv = "code,url,created,clicks,state\r\n";
    for (const CodePointRow& row : rows) {
        csv += CodeOf(row.codePoint) + "," + UrlWith(row.codePoint) +
               ",2026-01-02T03:04:05Z,7,"
               "active\r\n";
    }
    const std::filesystem::path file = dir.Path() / "links.csv";
    WriteFileBytes(file, csv);
    const ProgramRun imported = RunProgram({SHORTLINK_SERVICE_EXE, "admin", "--db", database,
                                            "import", "--format", "csv", file.string()},
                                           kWait);
    ASSERT_EQ(imported.exitStatus, 0) << imported.errors;

    const ProgramRun listed =
        RunProgram({SHORTLINK_SERVICE_EXE, "admin", "--db", database, "list"}, kWait);
    ASSERT_EQ(listed.exitStatus, 0) << listed.errors;
    for (const CodePointRow& row : rows) {
        const std::string line =
            CodeOf(row.codePoint) + " active 2026-01-02T03:04:05Z 7 " + PrintedUrlWith(row) + "\n";
        EXPECT_NE(listed.output.find(line), std::string::npos) << line;
        const ProgramRun shown = RunProgram(
            {SHORTLINK_SERVICE_EXE, "admin", "--db", database, "show", CodeOf(row.codePoint)},
            kWait);
        ASSERT_EQ(shown.exitStatus, 0) << shown.errors;
        EXPECT_NE(shown.output.find("\nurl: " + PrintedUrlWith(row) + "\n"), std::string::npos)
            << shown.output;
    }
    EXPECT_EQ(std::count(listed.output.begin(), listed.output.end(), '\n'),
              static_cast<std::ptrdiff_t>(rows.size()))
        << listed.output;
}

}  // namespace

}  // namespace vemo
