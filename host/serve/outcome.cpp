/*
 * Reads the few known fields of the outcome file by searching the text for their names, without
 * building a JSON tree. Outcome_Parse asks ValueOf for the place of a value and then reads a
 * number or strings from there. Only the exit code is required; the other fields keep their
 * defaults when absent.
 */
#include "outcome.h"

#include <cstdlib>

namespace tarn_serve {
namespace {

// A JSON string starting at text[at] == '"'; at moves past it.  Escapes as the program
// writes them: \" \\ and \u00XX for control characters (others kept as two characters).
bool ReadString(const std::string &text, std::size_t &at, std::string &out) {
    if (at >= text.size() || text[at] != '"') return false;
    out.clear();
    // The position moves on even when the closing quote is missing; out then holds what was read
    // so far.
    for (++at; at < text.size(); ++at) {
        char c = text[at];
        if (c == '"') {
            ++at;
            return true;
        }
        if (c == '\\' && at + 1 < text.size()) {
            const char e = text[++at];
            if (e == 'u' && at + 4 < text.size()) {
                const long v = std::strtol(text.substr(at + 1, 4).c_str(), nullptr, 16);
                out += v > 0 && v < 0x80 ? static_cast<char>(v) : '?';
                at += 4;
            } else {
                // Besides n and t, the escaped character stands for itself, which covers the quote
                // and the backslash.
                out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
            }
            continue;
        }
        out += c;
    }
    return false;
}

// Where the value of "name": begins, or npos.
std::size_t ValueOf(const std::string &text, const std::string &name) {
    const std::size_t at = text.find("\"" + name + "\":");
    if (at == std::string::npos) return at;
    // Skips the name, its two quotes and the colon: 7 + 3 = 10 characters for "failure".
    std::size_t v = at + name.size() + 3;
    while (v < text.size() && text[v] == ' ') ++v;
    return v;
}

bool ReadInt(const std::string &text, const std::string &name, int &out) {
    const std::size_t v = ValueOf(text, name);
    if (v == std::string::npos || v >= text.size()) return false;
    char *end = nullptr;
    const long n = std::strtol(text.c_str() + v, &end, 10);
    // No digits were found; out keeps its earlier value.
    if (end == text.c_str() + v) return false;
    out = static_cast<int>(n);
    return true;
}

}  // namespace

bool Outcome_Parse(const std::string &json, Outcome &out) {
    out = Outcome();
    if (!ReadInt(json, "exit_code", out.exit_code)) return false;
    std::size_t v = ValueOf(json, "failure");
    if (v != std::string::npos) ReadString(json, v, out.failure);
    v = ValueOf(json, "config_errors");
    if (v != std::string::npos && v < json.size() && json[v] == '[') {
        ++v;
        std::string e;
        while (v < json.size()) {
            while (v < json.size() && (json[v] == ' ' || json[v] == ',' || json[v] == '\n')) ++v;
            // The closing bracket ends the list here, as does anything else that is not a complete
            // string; entries already read are kept.
            if (v >= json.size() || json[v] != '"' || !ReadString(json, v, e)) break;
            out.config_errors.push_back(e);
        }
    }
    ReadInt(json, "bootstrap_planned", out.bootstrap_planned);
    ReadInt(json, "bootstrap_done", out.bootstrap_done);
    ReadInt(json, "cancelled", out.cancelled);
    return true;
}

}  // namespace tarn_serve
