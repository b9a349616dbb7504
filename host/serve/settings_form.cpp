/*
 * Turns the run layer's key table into form fields and the posted texts back into settings of a
 * TarnRunConfig. Text for the page passes through Shown, text for the layer through TomlValue, and
 * both change string keys only. Form_Apply sets each field alone, then the folders, then has the
 * whole checked, and spreads the messages over the fields they name. Form_CheckOne tries one value
 * on a configuration of its own, so nothing else is touched.
 */
#include "settings_form.h"

namespace tarn_serve {
namespace {

const std::string kPathType = "path";
const std::string kStringType = "string";

// The TOML text for what was typed: a string key's value is quoted (typing the quotes is
// not asked of anyone), every other value is TOML as it stands.
std::string TomlValue(const std::string &type, const std::string &typed) {
    // Numbers, lists and the like go through unquoted, so a malformed one is left for the layer to
    // refuse.
    if (type != kStringType) return typed;
    std::string q = "\"";
    for (char ch : typed) {
        // A typed a"b becomes "a\"b" in the TOML text. Without the backslash the string would end
        // at the inner quote.
        if (ch == '"' || ch == '\\') q += '\\';
        // Control characters, tabs and line breaks among them, are dropped. The cast matters:
        // where char is signed, the bytes of a UTF-8 letter are negative and would be dropped too.
        if (static_cast<unsigned char>(ch) < 0x20) continue;
        q += ch;
    }
    return q + "\"";
}

// A TOML string as typed: without its quotes and escapes.
std::string Shown(const std::string &type, const std::string &toml) {
    // The size test comes first because a lone quote is both front and back of its text, yet
    // encloses nothing.
    if (type != kStringType || toml.size() < 2 || toml.front() != '"' || toml.back() != '"')
        return toml;
    std::string out;
    for (std::size_t i = 1; i + 1 < toml.size(); ++i) {
        // A backslash is skipped and the character after it taken as it stands, so \" shows as ".
        // One directly before the closing quote is kept, since stepping over it would copy that
        // quote.
        if (toml[i] == '\\' && i + 2 < toml.size()) ++i;
        out += toml[i];
    }
    return out;
}

// Does the layer's message name this key?  Its messages say "[section] key" followed by
// " =" or ":" (after "FILE:LINE: " when the value came from a text).
bool Names(const std::string &error, const FormField &f) {
    const std::string tag = "[" + f.section + "] " + f.name;
    for (std::size_t at = error.find(tag); at != std::string::npos; at = error.find(tag, at + 1)) {
        const std::size_t after = at + tag.size();
        // The character after the tag decides: "[fit] knots" must not claim a message about "[fit]
        // knots_max", where an underscore follows. On such a near miss the search goes on behind
        // it, as the key may be named later in the same message.
        if (after >= error.size() || error[after] == ' ' || error[after] == ':' || error[after] == '=')
            return true;
    }
    return false;
}

// Gives the message to the first field it names, on a new line below any message already there.
// One that names no field goes to general, so none is lost.
void Attach(std::vector<FormField> &fields, const std::string &error,
            std::vector<std::string> &general) {
    for (FormField &f : fields)
        if (Names(error, f)) {
            f.error += (f.error.empty() ? "" : "\n") + error;
            return;
        }
    general.push_back(error);
}

}  // namespace

std::string Form_FieldName(const std::string &section, const std::string &name) {
    return "k." + section + "." + name;
}

std::vector<FormField> Form_Fields(const TarnRunConfig *c) {
    std::vector<FormField> out;
    const int32_t n = tarnRunKeyCount();
    for (int32_t i = 0; i < n; ++i) {
        TarnRunKey k;
        if (!tarnRunKeyAt(i, &k)) continue;
        FormField f;
        f.section = k.section;
        f.name = k.name;
        f.type = k.type;
        f.range = k.range;
        f.reason = k.reason;
        f.default_text = k.default_text;
        f.help = k.help;
        // Folder keys are marked here and passed over by Form_SetEach, so a path posted under such
        // a key's name never reaches the configuration.
        f.fixed = f.type == kPathType;
        if (c && !f.fixed) {
            const char *v = tarnRunConfigValue(c, k.section, k.name);
            if (v) f.value = Shown(f.type, v);
        }
        out.push_back(f);
    }
    return out;
}

std::vector<FormField> Form_Section(std::vector<FormField> fields, const std::string &section, bool except) {
    std::vector<FormField> out;
    // The parameter is a copy, so its fields can be moved out. With except false the section's own
    // fields stay; with except true the comparison flips and the others stay.
    for (FormField &f : fields)
        if ((f.section == section) != except) out.push_back(std::move(f));
    return out;
}

bool Form_SetEach(std::vector<FormField> &fields, const std::map<std::string, std::string> &posted,
                  TarnRunConfig *c) {
    bool refused = false;
    for (FormField &f : fields) {
        f.error.clear();
        if (f.fixed) continue;
        auto it = posted.find(Form_FieldName(f.section, f.name));
        // A field missing from the post counts as empty. The typed text is stored before the layer
        // sees it, so a refused value is still there to be shown and corrected.
        f.value = it == posted.end() ? "" : it->second;
        if (f.value.find_first_not_of(" \t\r\n") == std::string::npos) {
            f.value.clear();
            continue;
        }
        if (!tarnRunConfigSet(c, f.section.c_str(), f.name.c_str(), TomlValue(f.type, f.value).c_str())) {
            const int32_t k = tarnRunConfigErrorCount(c);
            // The layer's messages form a list, and the last one is read as the answer to the set
            // just refused.
            f.error = k > 0 ? tarnRunConfigError(c, k - 1) : "refused";
            refused = true;
        }
    }
    return !refused;
}

std::vector<std::string> Form_Apply(std::vector<FormField> &fields,
                                    const std::map<std::string, std::string> &posted,
                                    TarnRunConfig *c, const std::string &input_dir,
                                    const std::string &output_dir, bool &ok) {
    std::vector<std::string> general;
    const bool taken = Form_SetEach(fields, posted, c);
    tarnRunConfigSetFolders(c, input_dir.c_str(), output_dir.c_str());
    // Validate stands before taken so that it runs even after a refused set, and one post brings
    // up both kinds of error.
    ok = tarnRunConfigValidate(c) && taken;
    if (!ok) {
        // The errors of the whole check, then the refused sets again: those are already at
        // their fields.
        const int32_t n = tarnRunConfigErrorCount(c);
        for (int32_t i = 0; i < n; ++i) {
            const std::string e = tarnRunConfigError(c, i);
            bool known = false;
            // A message already held by any field is passed over, or a refused value would show
            // the same text twice.
            for (const FormField &f : fields)
                if (f.error.find(e) != std::string::npos) known = true;
            if (!known) Attach(fields, e, general);
        }
    }
    return general;
}

std::string Form_CheckOne(const std::string &section, const std::string &name,
                          const std::string &value) {
    std::string type;
    const int32_t n = tarnRunKeyCount();
    for (int32_t i = 0; i < n; ++i) {
        TarnRunKey k;
        if (tarnRunKeyAt(i, &k) && section == k.section && name == k.name) type = k.type;
    }
    if (type.empty()) return "[" + section + "] " + name + ": not a key of the configuration";
    // A folder is not the user's to type and a blank means the default, so neither has anything to
    // check.
    if (type == kPathType || value.find_first_not_of(" \t\r\n") == std::string::npos) return "";
    TarnRunConfig *c = tarnRunConfigNew();
    if (!c) return "";
    std::string error;
    if (!tarnRunConfigSet(c, section.c_str(), name.c_str(), TomlValue(type, value).c_str())) {
        const int32_t k = tarnRunConfigErrorCount(c);
        // The message is copied into a string of our own before the configuration it came from is
        // freed.
        error = k > 0 ? tarnRunConfigError(c, k - 1) : "refused";
    }
    tarnRunConfigFree(c);
    return error;
}

}  // namespace tarn_serve
