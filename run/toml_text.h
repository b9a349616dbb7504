// TOML text as a configuration file would hold it, for the values the layer hands back
// (tarnRunConfigValue, tarnRunConfigText) and the text of a configuration with keys set in it.
#pragma once

#include <string>

#ifndef TOML_EXCEPTIONS
#define TOML_EXCEPTIONS 1
#endif
#include <toml++/toml.h>

namespace tarn_host {

// A basic string ("..."), control characters escaped.
std::string Toml_Quoted(const std::string &text);
// One value on one line: arrays as [a, b], tables inline, a number in the fewest digits that
// read back to the same double (0.025, not 0.025000000000000001).
std::string Toml_NodeText(const toml::node &n);
// A whole document: the top-level values, then each section as [name] with its keys.
std::string Toml_TableText(const toml::table &root);

}  // namespace tarn_host
