// Years named in a message as ranges ("1981-1984, 1987").
#pragma once

#include <string>
#include <vector>

namespace tarn {

// Ascending years, consecutive ones joined into ranges; "" for none.
std::string Text_YearRanges(const std::vector<int> &years);

}  // namespace tarn
