#pragma once

#include <string>

namespace vemo {

// A row's level in EntryTree: the header, the links and the trailing row stand at the top, each
// note under its link.
enum class TreeLevel : int { TopLevel = 0, Note = 1 };

// The rows EntryTree shows, numbered from 0 in the order added (every row expanded): row 0 the
// header, entry k its link row 2k - 1 and note row 2k, and a childless trailing row when the
// list ends in a link without a note. The handlers make a list; the window takes it over and
// reads it as it draws.
class EntryRowList {
public:
    virtual ~EntryRowList() = default;

    virtual int RowCount() const = 0;
    // "" and TopLevel outside 0 .. RowCount() - 1.
    virtual std::string RowText(int row) const = 0;
    virtual TreeLevel RowLevel(int row) const = 0;
    // Link rows with their note rows; the trailing row is none.
    virtual long long EntryCount() const = 0;
};

}  // namespace vemo
