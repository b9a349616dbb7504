// From the user's file to the documented columns and codes: which column of the file holds
// each documented column (by default the one with its name; [linelist] columns names
// another), and what each value means ([linelist] recode).  A row's cells become one
// CaseRecord.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "case.h"
#include "config.h"

namespace tarn_linelist {

class Mapping {
public:
    // Finds the columns in the header.  False with a message in error when
    // date_of_diagnosis is missing, a mapped header is not in the file, or a header used
    // is there twice.
    bool Build(const std::vector<std::string> &header, const tarn_host::LinelistSettings &s,
               std::string &error);

    // The file column of a documented column, -1 when the file has none.
    int FileColumn(int column) const { return file_col_[column]; }
    // The header text of a documented column (for messages).
    const std::string &HeaderOf(int column) const { return header_of_[column]; }

    // Reads one row into rec (rec.row must be set).  A cell that cannot be read leaves its
    // field missing and the first such problem in rec.problem.
    void Read(const std::vector<std::string_view> &cells, CaseRecord &rec) const;

private:
    // The code of a recoded value; nullptr when the column has codes and this is none of them.
    const std::string *Code(int column, std::string_view value) const;

    int file_col_[kColumnCount];
    std::string header_of_[kColumnCount];
    // Per column: value -> code, and whether the column is recoded at all.
    std::unordered_map<std::string, std::string> recode_[kColumnCount];
    bool recoded_[kColumnCount] = {};
    mutable std::string key_;
};

}  // namespace tarn_linelist
