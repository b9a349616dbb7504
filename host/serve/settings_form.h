// The settings form, made from the run layer's table of keys: one field per key with its
// help, range and default, so a key added to the layer appears here by itself.  Values are
// taken and refused by the layer (tarnRunConfigSet, tarnRunConfigValidate); the form only
// carries them there and puts each message beside the field it names.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tarn_run.h"

namespace tarn_serve {

struct FormField {
    std::string section, name, type, range, reason, default_text, help;
    std::string value;    // as shown in the field (a string without its quotes)
    std::string error;    // what the layer said about it
    bool fixed = false;   // a folder: chosen by the server, not typed
};

// The form's field name of a key ("k.fit.knots").
std::string Form_FieldName(const std::string &section, const std::string &name);

// Every key of the table, each value from c (NULL: empty fields, the defaults in force).
std::vector<FormField> Form_Fields(const TarnRunConfig *c);

// The keys of one section only, or (except) of every other section.
std::vector<FormField> Form_Section(std::vector<FormField> fields, const std::string &section, bool except);

// Sets the posted values of the fields into c, each alone, without the whole check (for a
// configuration that is not a run's); false when one was refused (its field's error says why).
bool Form_SetEach(std::vector<FormField> &fields, const std::map<std::string, std::string> &posted,
                  TarnRunConfig *c);

// Takes the values posted for the fields into a fresh configuration: an empty field leaves
// the key at its default.  Then sets the folders and checks the whole.  Returns the errors
// that name no field (each field's own go into its error); ok says whether c is usable.
std::vector<std::string> Form_Apply(std::vector<FormField> &fields,
                                    const std::map<std::string, std::string> &posted,
                                    TarnRunConfig *c, const std::string &input_dir,
                                    const std::string &output_dir, bool &ok);

// What the layer says about one value alone ("" when it is taken): the check behind the
// message shown as soon as a field is changed.
std::string Form_CheckOne(const std::string &section, const std::string &name,
                          const std::string &value);

}  // namespace tarn_serve
