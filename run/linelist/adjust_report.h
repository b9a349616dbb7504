// The adjustments' part of prepare-report.html: for each population, the notified and the
// delay-adjusted diagnoses by year with the limits of the adjustment, the delay distribution,
// the share of diagnoses without a CD4 count by year and the observed and imputed
// distributions over the CD4 categories.
#pragma once

#include <string>
#include <vector>

#include "delay_step.h"
#include "impute_step.h"
#include "rules.h"

namespace tarn_linelist {

// HTML (headings, inline SVG charts) to put before the end of the page's body; empty when
// neither adjustment is on.
std::string AdjustReport_Html(const std::vector<Population> &pops, const DelayStep &delay, const ImputeStep &impute);

}  // namespace tarn_linelist
