// Walking the document: reading, making room, and the plugin lists.
#include "commands/config/sections.h"

#include <gtest/gtest.h>

namespace ravlin::config {
namespace {

// Pins down how paths are walked in a parsed document: reading never changes it, while making room
// adds missing objects and refuses to replace a value of another kind. The plugin helpers build on
// this, working through a pointer into the document, so their edits are checked by dumping the
// whole document.
Document doc(const char* text) { return Document::parse(text); }

TEST(Sections, FindReadsThroughObjectsOnly) {
    const auto d = doc(R"({"gateway":{"auth":{"token":"t","n":1}},"list":[{"a":1}],"s":"x"})");
    EXPECT_EQ(find_string(d, {"gateway", "auth", "token"}), "t");
    EXPECT_EQ(find_string(d, {"gateway", "auth", "n"}), std::nullopt);  // not a string
    EXPECT_EQ(find(d, {"gateway", "missing"}), nullptr);
    EXPECT_EQ(find(d, {"s", "deeper"}), nullptr);  // a string on the way
    EXPECT_EQ(find(d, {"list", "a"}), nullptr);    // arrays are not walked
    EXPECT_EQ(find(doc("[1]"), {"a"}), nullptr);
    // An empty path gives the document itself, not a copy, hence the comparison of addresses.
    EXPECT_EQ(find(d, {}), &d);
}

TEST(Sections, ObjectAtAddsWhatIsMissingAndRefusesWhatIsInTheWay) {
    struct Case {
        const char* input;
        const char* after;  // nullptr: expect `error` and an unchanged document
        const char* error;
    } cases[] = {
        {R"({})", R"({"agents":{"defaults":{"models":{}}}})", nullptr},
        {R"({"agents":{"x":1}})", R"({"agents":{"defaults":{"models":{}},"x":1}})", nullptr},
        {R"({"agents":{"defaults":{"models":{"a/b":{}}}}})", R"({"agents":{"defaults":{"models":{"a/b":{}}}}})",
         nullptr},
        {R"({"agents":"text"})", nullptr, "配置文件格式无效: agents 不是 JSON 对象"},
        {R"({"agents":{"defaults":[]}})", nullptr, "配置文件格式无效: agents.defaults 不是 JSON 对象"},
        {R"({"agents":{"defaults":{"models":null}}})", nullptr,
         "配置文件格式无效: agents.defaults.models 不是 JSON 对象"},
        {R"([])", nullptr, "配置文件格式无效: 顶层不是 JSON 对象"},
        {R"(null)", nullptr, "配置文件格式无效: 顶层不是 JSON 对象"},
    };
    // A null counts as a value in the way, not as a missing one. The error names the path up to
    // the blocking value, such as agents.defaults.
    for (const auto& c : cases) {
        auto d = doc(c.input);
        auto at = object_at(d, {"agents", "defaults", "models"});
        if (c.after) {
            ASSERT_TRUE(at.ok()) << c.input << ": " << at.error();
            // The result holds a pointer, so the first star takes it out and the second reads the
            // object it points to.
            EXPECT_EQ(**at, d["agents"]["defaults"]["models"]);
            EXPECT_EQ(d.dump(), c.after) << c.input;
        } else {
            ASSERT_FALSE(at.ok()) << c.input;
            EXPECT_EQ(at.error(), c.error);
            // Nothing can be half added: below a newly made object everything is missing, so a
            // refusal comes before the first addition.
            EXPECT_EQ(d.dump(), doc(c.input).dump()) << "changed although refused";
        }
    }
}

TEST(Sections, PluginListsKeepTheirOrderAndOtherElements) {
    auto d = doc(R"({"other":1})");
    auto plugins = plugins_section(d);
    ASSERT_TRUE(plugins.ok());
    EXPECT_EQ(d.dump(), R"({"other":1,"plugins":{"allow":[],"entries":{}}})");

    d = doc(R"({"plugins":{"allow":["a",7,"x","a"],"entries":{"x":{"enabled":false,"k":"v"}},"load":{}}})");
    // The old pointer led into the replaced document, so the section is fetched again after each
    // assignment to d.
    plugins = plugins_section(d);
    ASSERT_TRUE(plugins.ok());
    allow_add(**plugins, "x");  // already there
    allow_add(**plugins, "n");
    allow_remove(**plugins, "a");  // every copy, the number stays
    // The entry is replaced as a whole, not merged: "k" is gone from the result below.
    entry_set(**plugins, "x", Document{{"enabled", true}});
    entry_remove(**plugins, "missing");
    EXPECT_EQ(d.dump(), R"({"plugins":{"allow":[7,"x","n"],"entries":{"x":{"enabled":true}},"load":{}}})");

    // An allow list that is not an array is left alone; entries must be an object.
    d = doc(R"({"plugins":{"allow":"all"}})");
    plugins = plugins_section(d);
    ASSERT_TRUE(plugins.ok());
    allow_add(**plugins, "n");
    // Removing the very text that stands in place of the list does not clear it either.
    allow_remove(**plugins, "all");
    EXPECT_EQ(d.dump(), R"({"plugins":{"allow":"all","entries":{}}})");
    d = doc(R"({"plugins":{"entries":[]}})");
    EXPECT_EQ(plugins_section(d).error(), "配置文件格式无效: plugins.entries 不是 JSON 对象");
    d = doc(R"({"plugins":3})");
    EXPECT_EQ(plugins_section(d).error(), "配置文件格式无效: plugins 不是 JSON 对象");
}

}  // namespace
}  // namespace ravlin::config
