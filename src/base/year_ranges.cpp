/*
 * Writes years as text, folding consecutive values into ranges.
 */
#include "base/year_ranges.h"

namespace tarn {

std::string Text_YearRanges(const std::vector<int> &years) {
    std::string text;
    for (std::size_t i = 0; i < years.size();) {
        // 1990, 1991, 1992, 1995 gives "1990-1992, 1995"; a repeated or descending year starts a
        // new item.
        std::size_t j = i;
        while (j + 1 < years.size() && years[j + 1] == years[j] + 1) ++j;
        if (!text.empty()) text += ", ";
        text += std::to_string(years[i]);
        if (j > i) text += "-" + std::to_string(years[j]);
        i = j + 1;
    }
    return text;
}

}  // namespace tarn
