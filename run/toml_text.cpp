/*
 * Turns toml++ nodes back into TOML text. Toml_TableText walks the root table and hands the values
 * to Toml_NodeText, which recurses through arrays and nested tables and passes strings to
 * Toml_Quoted and doubles to FloatText. The functions share no state; each builds and returns its
 * own string.
 */
#include "toml_text.h"

#include <charconv>
#include <cstdio>
#include <sstream>

namespace tarn_host {

std::string Toml_Quoted(const std::string &text) {
    std::string out = "\"";
    // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as below 0x20 and are copied
    // unchanged.
    for (unsigned char ch : text) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += static_cast<char>(ch);
        } else if (ch < 0x20 || ch == 0x7f) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04X", ch);
            out += b;
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out + "\"";
}

namespace {

// The shortest text that reads back to v, written as a TOML float (1.0, not 1).
std::string FloatText(double v) {
    char b[64];
    const std::to_chars_result r = std::to_chars(b, b + sizeof b, v);
    std::string s(b, r.ec == std::errc() ? r.ptr : b);
    // to_chars writes 3.0 as 3, which would read back as an integer; 1e+30 is already a float by
    // its exponent.
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";   // n: inf, nan
    return s;
}

}  // namespace

std::string Toml_NodeText(const toml::node &n) {
    std::ostringstream s;
    if (const toml::array *a = n.as_array()) {
        s << '[';
        for (std::size_t i = 0; i < a->size(); ++i) s << (i ? ", " : "") << Toml_NodeText((*a)[i]);
        s << ']';
    } else if (const toml::table *t = n.as_table()) {
        s << '{';
        bool first = true;
        for (auto &&[k, v] : *t) {
            s << (first ? " " : ", ") << k.str() << " = " << Toml_NodeText(v);
            first = false;
        }
        s << " }";
    } else if (const toml::value<std::string> *v = n.as_string()) {
        s << Toml_Quoted(v->get());
    } else if (const toml::value<double> *d = n.as_floating_point()) {
        s << FloatText(d->get());
    } else {
        n.visit([&](auto &&v) { s << v; });
    }
    return s.str();
}

std::string Toml_TableText(const toml::table &root) {
    // Collected apart because a key written after a [name] header would belong to that section.
    std::string top, sections;
    for (auto &&[name, node] : root) {
        if (const toml::table *t = node.as_table()) {
            sections += "\n[" + std::string(name.str()) + "]\n";
            for (auto &&[k, v] : *t) sections += std::string(k.str()) + " = " + Toml_NodeText(v) + "\n";
        } else {
            top += std::string(name.str()) + " = " + Toml_NodeText(node) + "\n";
        }
    }
    return top + sections;
}

}  // namespace tarn_host
