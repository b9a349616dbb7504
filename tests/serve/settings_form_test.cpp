// The settings form against the real run layer: every key becomes a field, a value is
// checked as the layer checks it, and each of the layer's messages lands at the field it
// names.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "settings_form.h"

using namespace tarn_serve;

namespace {

const FormField *Find(const std::vector<FormField> &fields, const std::string &section,
                      const std::string &name) {
    for (const FormField &f : fields)
        if (f.section == section && f.name == name) return &f;
    return nullptr;
}

TEST(ServeForm, EveryKeyOfTheTableIsAField) {
    TarnRunConfig *example = tarnRunConfigNew();
    ASSERT_TRUE(tarnRunConfigLoadExample(example));
    const std::vector<FormField> fields = Form_Fields(example);
    EXPECT_EQ(static_cast<int32_t>(fields.size()), tarnRunKeyCount());
    const FormField *knots = Find(fields, "incidence", "knots");
    ASSERT_NE(knots, nullptr);
    EXPECT_EQ(knots->value, "4");
    EXPECT_FALSE(knots->help.empty());
    // A string is shown as typed, without its TOML quotes; folders are the server's.
    EXPECT_EQ(Find(fields, "fit", "distribution")->value, "poisson");
    EXPECT_TRUE(Find(fields, "output", "dir")->fixed);
    EXPECT_TRUE(Find(fields, "data", "input_dir")->fixed);
    EXPECT_TRUE(Find(fields, "output", "dir")->value.empty());
    tarnRunConfigFree(example);
}

TEST(ServeForm, OneValueIsCheckedAsTheLayerChecksIt) {
    struct Case {
        const char *section, *key, *value, *expected;   // "" taken, else a part of the message
    } cases[] = {
        {"incidence", "knots", "4", ""},
        {"incidence", "knots", "99", "0..13"},
        {"incidence", "knots", "four", "knots"},
        {"fit", "distribution", "poisson", ""},           // quoted for the user
        {"fit", "distribution", "normal", "distribution"},
        {"incidence", "knots", "4\n[output]\ndir = \"/tmp\"", "one value"},
        {"incidence", "knots", "", ""},                   // empty: the default stays
        {"output", "dir", "/etc", ""},                    // a folder is never set from the form
        {"nosuch", "key", "1", "not a key"},
    };
    for (const Case &c : cases) {
        const std::string msg = Form_CheckOne(c.section, c.key, c.value);
        if (!*c.expected) EXPECT_EQ(msg, "") << c.section << "." << c.key << " = " << c.value;
        else EXPECT_NE(msg.find(c.expected), std::string::npos) << c.section << "." << c.key << ": " << msg;
    }
}

TEST(ServeForm, TheLayersMessagesLandAtTheirFields) {
    TarnRunConfig *example = tarnRunConfigNew();
    ASSERT_TRUE(tarnRunConfigLoadExample(example));
    std::vector<FormField> fields = Form_Fields(example);
    std::map<std::string, std::string> posted;
    for (const FormField &f : fields) posted[Form_FieldName(f.section, f.name)] = f.value;
    const std::string data = tarnRunConfigValue(example, "data", "input_dir");
    tarnRunConfigFree(example);

    // As posted, the example's values make a usable configuration.
    TarnRunConfig *c = tarnRunConfigNew();
    bool ok = false;
    std::vector<std::string> general =
        Form_Apply(fields, posted, c, data.substr(1, data.size() - 2), "/tmp/results", ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(general.empty());
    tarnRunConfigFree(c);

    // A value out of range, and two that only clash with each other.
    posted[Form_FieldName("incidence", "knots")] = "99";
    posted[Form_FieldName("bootstrap", "ci_lower")] = "0.9";
    posted[Form_FieldName("bootstrap", "ci_upper")] = "0.1";
    c = tarnRunConfigNew();
    general = Form_Apply(fields, posted, c, data.substr(1, data.size() - 2), "/tmp/results", ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(Find(fields, "incidence", "knots")->error.find("0..13"), std::string::npos);
    EXPECT_NE(Find(fields, "bootstrap", "ci_lower")->error.find("below ci_upper"), std::string::npos);
    EXPECT_TRUE(Find(fields, "fit", "distribution")->error.empty());
    EXPECT_EQ(Find(fields, "incidence", "knots")->value, "99");   // shown again as typed
    for (const std::string &e : general) ADD_FAILURE() << "a message at no field: " << e;
    tarnRunConfigFree(c);
}

}  // namespace
