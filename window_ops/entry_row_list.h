#pragma once

#include <string>

// The rows EntryTree shows, numbered from 0 in the order added (every row expanded): row 0 the
// header, entry k its link row 2k - 1 (level 0) and note row 2k (level 1), and a childless
// trailing row at level 0 when the list ends in a link without a note. The window takes a list
// over and reads it as it draws; the handlers make it.
class EntryRowList {
public:
    virtual ~EntryRowList() = default;

    virtual int RowCount() const = 0;
    // "" and level 0 outside 0 .. RowCount() - 1.
    virtual std::string RowText(int row) const = 0;
    virtual int RowLevel(int row) const = 0;
    // Link rows with their note rows; the trailing row is none.
    virtual long long EntryCount() const = 0;
};
