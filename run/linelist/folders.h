// Writing one population's folder: the eleven yearly count files the library reads, the
// London method's band files of data type 1, and a tarn.toml that runs as it is.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "rules.h"

namespace tarn_linelist {

// The model period of the folders: first_year .. last_year, each file holding one line per
// year of it (the last year, the year of extraction, is read by the library but not fitted).
struct Period {
    int first_year = 0, last_year = 0;
};

// The keys of the user's configuration that go into every tarn.toml as they are:
// section -> key -> TOML value text.  [linelist], [period], [data] input_dir and [output]
// dir are never taken (the preparation sets them).
using KeyTexts = std::map<std::string, std::map<std::string, std::string>>;

// The tarn.toml of a population: the period, the data beside it, results into results/,
// and for the model the set-up below unless the user's configuration sets it:
//   fit windows: hiv over the period; cd4 and hiv_aids from the first year in which at
//     least half of the diagnoses without AIDS at diagnosis have a CD4 count; aids up to 1995
//     (before effective treatment changed the course from infection to AIDS);
//   an incidence B-spline with 4 internal knots, the first weight 0;
//   diagnosis rates in three periods starting at first_year and a third and two thirds of
//     the way through, stages 1 to 3 sharing their later rates (the matrix of docs/linelist.md);
//   the progression preset 2.
// A user's [diagnosis_rates] key replaces that whole section (its keys only fit together).
std::string Folders_ConfigText(const Population &p, const Period &period, const KeyTexts &user);

// The first year of the cd4 window as above, or 0 when no year qualifies.
int Folders_Cd4FirstYear(const Population &p, const Period &period);

// Writes the population's files into dir (which exists).  False with a message in error.
bool Folders_Write(const std::filesystem::path &dir, const Population &p, const Period &period,
                   const std::string &config_text, std::string &error);

// The names of the files Folders_Write writes.
std::vector<std::string> Folders_FileNames();

}  // namespace tarn_linelist
