// The command registry: typed arguments by key, one reply per call.
#include "base/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "base/json.h"

namespace ravlin {
namespace {

// An argument record with a nested list of records, read the way commands read theirs.
struct Model {
    std::string id;
    std::optional<std::uint32_t> context_window;
    // Arguments use camelCase keys, while the reply uses the member names given to
    // RAVLIN_JSON_RECORD: contextWindow 8 goes in and context_window 8 comes out. An absent `id`
    // fails the call; an absent contextWindow becomes an empty optional and is replied as null.
    static Model from_args(const Args& a) {
        return {a.required<std::string>("id"), a.optional<std::uint32_t>("contextWindow")};
    }
};
struct Provider {
    std::string name;
    std::vector<Model> models;
    // Reading the vector reads every element through Model::from_args with the path carried along,
    // so a bad element is reported as `provider.models[1].id` and not just as `id`.
    static Provider from_args(const Args& a) {
        return {a.required<std::string>("name"), a.required<std::vector<Model>>("models")};
    }
};
// The names listed here become the reply's keys. The cases compare whole dumped texts, so both the
// spelling and the order of these members are part of what is tested.
RAVLIN_JSON_RECORD(Model, id, context_window)
RAVLIN_JSON_RECORD(Provider, name, models)

struct Case {
    const char* name;
    // JSON text of the whole argument value, not of one argument, so a row can also pass something
    // that is not an object, such as null or "x".
    const char* args;
    const char* value;  // nullptr: expect the error
    // Compared in full when value is nullptr. It is not read when value is set, so those rows pass
    // nullptr here.
    const char* error;
};

// ASSERT leaves only this helper: the first call with the wrong outcome ends the rest of its
// table, while the calling test goes on. A differing text is an EXPECT and lets the later rows
// run.
void expect_cases(const Registry& r, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        auto out = r.invoke(c.name, Json::parse(c.args));
        if (c.value) {
            ASSERT_TRUE(out.ok()) << c.name << c.args << ": " << out.error();
            // Compares text, not parsed values, so member order counts: the object {"b":1,"a":2}
            // has to come back with b first.
            EXPECT_EQ(out.value().dump(), c.value) << c.name << c.args;
        } else {
            ASSERT_FALSE(out.ok()) << c.name << c.args;
            EXPECT_EQ(out.error(), c.error) << c.args;
        }
    }
}

// A registry of probe commands: each echoes what it extracted.
Registry probes(std::atomic<int>* bodies) {
    // The bodies keep a copy of the pointer, so the counter must outlive the registry. `required`
    // hands back the value itself, so a failed read can leave a body only by throwing; the
    // increment stands after the read and is then skipped.
    return Registry({
        {"echo_port",
         [=](const Args& a) -> Result<Json> {
             // The C++ type sets the range: 0 passes, while 65536 is one above the 16-bit maximum
             // and is refused as out of range. -1, 1.5 and "80" are refused without being
             // converted.
             auto v = a.required<std::uint16_t>("port");
             ++*bodies;
             return Json(v);
         }},
        {"echo_lines",
         [=](const Args& a) -> Result<Json> {
             auto v = a.optional<std::uint64_t>("lines");
             ++*bodies;
             // The key being absent, the key being null and the whole argument being null all give
             // an empty optional, hence 100. A value of the wrong kind is still an error: -3 does
             // not fall back.
             return Json(v.value_or(100));
         }},
        {"echo_ids",
         [=](const Args& a) -> Result<Json> {
             // One wrong element refuses the whole array, and the error names `issueIds` without
             // an index, unlike a list of records.
             auto v = a.required<std::vector<std::string>>("issueIds");
             ++*bodies;
             return Json(v);
         }},
        {"echo_obj",
         [=](const Args& a) -> Result<Json> {
             // Takes an object of any shape but no other JSON kind; an empty array is refused too.
             auto v = a.required<JsonObject>("agent");
             ++*bodies;
             return v.value;
         }},
        {"echo_flag",
         [=](const Args& a) -> Result<Json> {
             // Numbers do not count as flags: 1 is refused where true is accepted.
             auto v = a.required<bool>("enabled");
             ++*bodies;
             return Json(v);
         }},
        {"fails", [](const Args&) -> Result<Json> { return fail("出错了: 原因"); }},
        {"throws", [](const Args&) -> Result<Json> { throw std::runtime_error("boom"); }},
    });
}

TEST(Registry, TypedArgumentExtraction) {
    std::atomic<int> bodies{0};
    // The registry holds the address of `bodies`, which is declared first and so is destroyed
    // after it.
    const Registry r = probes(&bodies);
    // Besides good and bad arguments the table covers a failed Result, whose text is passed on
    // unchanged, an exception, whose text is wrapped with the command's name, and a name differing
    // only in case, which is not found.
    const std::vector<Case> cases = {
        {"echo_port", R"({"port":18789})", "18789", nullptr},
        {"echo_port", R"({"port":0,"other":"ignored"})", "0", nullptr},
        {"echo_port", R"({"port":65536})", nullptr,
         "invalid args `port` for command `echo_port`: expected integer in range"},
        {"echo_port", R"({"port":-1})", nullptr,
         "invalid args `port` for command `echo_port`: expected non-negative integer"},
        {"echo_port", R"({"port":1.5})", nullptr, "invalid args `port` for command `echo_port`: expected integer"},
        {"echo_port", R"({"port":"80"})", nullptr, "invalid args `port` for command `echo_port`: expected integer"},
        {"echo_port", R"({})", nullptr, "command echo_port missing required key port"},
        {"echo_lines", R"({})", "100", nullptr},
        {"echo_lines", R"({"lines":null})", "100", nullptr},
        {"echo_lines", R"({"lines":3})", "3", nullptr},
        {"echo_lines", R"(null)", "100", nullptr},
        {"echo_lines", R"({"lines":-3})", nullptr,
         "invalid args `lines` for command `echo_lines`: expected non-negative integer"},
        {"echo_ids", R"({"issueIds":["a","b"]})", R"(["a","b"])", nullptr},
        {"echo_ids", R"({"issueIds":["a",1]})", nullptr,
         "invalid args `issueIds` for command `echo_ids`: expected array of strings"},
        {"echo_obj", R"({"agent":{"b":1,"a":2}})", R"({"b":1,"a":2})", nullptr},
        {"echo_obj", R"({"agent":[]})", nullptr, "invalid args `agent` for command `echo_obj`: expected object"},
        {"echo_flag", R"({"enabled":true})", "true", nullptr},
        {"echo_flag", R"({"enabled":1})", nullptr, "invalid args `enabled` for command `echo_flag`: expected boolean"},
        {"fails", R"({})", nullptr, "出错了: 原因"},
        {"throws", R"({})", nullptr, "command throws failed: boom"},
        {"Echo_port", R"({"port":1})", nullptr, "command Echo_port not found"},
        {"echo_port", R"("x")", nullptr, "invalid args for command `echo_port`: expected a JSON object"},
    };
    expect_cases(r, cases);
    // A refused call never runs its body: only the accepted echo calls counted.
    const auto accepted = std::count_if(cases.begin(), cases.end(), [](const Case& c) {
        // Rows with a value from a probe that does not count would have to be left out. In this
        // table nine rows qualify: two ports, four lines, and one each of ids, object and flag.
        return c.value && std::string_view(c.name).substr(0, 4) == "echo";
    });
    // An exact match also catches a body that ran twice for one call.
    EXPECT_EQ(bodies, accepted);
}

TEST(Registry, RecordsAreReadByPathAndRepliedInDeclarationOrder) {
    // The bodies return a record, an optional, a Status and a Result instead of Result<Json>, so
    // this also checks the conversion: an empty optional and a good Status both reply null, and a
    // failed Status replies its own text.
    const Registry r({
        {"echo_provider", [](const Args& a) { return a.required<Provider>("provider"); }},
        {"maybe", [](const Args& a) { return a.optional<std::string>("text"); }},
        {"done", [](const Args&) { return Status{}; }},
        {"failed", [](const Args&) { return Status(fail("没有")); }},
        {"counted",
         [](const Args&) {
             return Result<std::vector<Model>>(std::vector<Model>{{"m", 5}});
         }},
    });
    // Indexes in paths count from zero: the second model has a `name` but no `id`, so the failure
    // is at models[1].id, and the unexpected `name` is ignored.
    const std::vector<Case> cases = {
        {"echo_provider", R"({"provider":{"name":"p","models":[{"id":"a"},{"id":"b","contextWindow":8}]}})",
         R"({"name":"p","models":[{"id":"a","context_window":null},{"id":"b","context_window":8}]})", nullptr},
        {"echo_provider", R"({"provider":{"name":"p","models":[{"id":"a"},{"name":"b"}]}})", nullptr,
         "command echo_provider missing required key provider.models[1].id"},
        {"echo_provider", R"({"provider":{"name":"p","models":[{"id":"a","contextWindow":-1}]}})", nullptr,
         "invalid args `provider.models[0].contextWindow` for command `echo_provider`: expected non-negative integer"},
        {"echo_provider", R"({"provider":{"name":"p","models":{}}})", nullptr,
         "invalid args `provider.models` for command `echo_provider`: expected array"},
        {"echo_provider", R"({"provider":{"name":"p","models":[3]}})", nullptr,
         "invalid args `provider.models[0]` for command `echo_provider`: expected object"},
        {"maybe", R"({})", "null", nullptr},
        {"maybe", R"({"text":"t"})", R"("t")", nullptr},
        {"done", R"({})", "null", nullptr},
        {"failed", R"({})", nullptr, "没有"},
        {"counted", R"({})", R"([{"id":"m","context_window":5}])", nullptr},
    };
    expect_cases(r, cases);
}

// In the app's registry a row reads only the arguments it declares, as it
// declares them, so the listing of `ravlin-manager commands` is what the
// command reads. Records inside an argument are the record's business.
TEST(Registry, DeclaredRowsReadOnlyWhatTheyDeclare) {
    // The rows that disagree with their bodies are still accepted when the table is built. The
    // disagreement shows as the error of the call whose body makes the read, even though the
    // argument was sent.
    const Registry r = Registry::declared({
        {"declared", "port: integer, lines?: integer",
         [](const Args& a) {
             // Braced lists are evaluated left to right, so `port` is read before `lines`. Without
             // `lines` the reply is [1,0].
             return Json::array({a.required<int>("port"), a.optional<int>("lines").value_or(0)});
         }},
        {"undeclared", [](const Args& a) { return a.required<std::string>("key"); }},
        {"read_as_optional", "key: string", [](const Args& a) { return a.optional<std::string>("key"); }},
        {"read_as_required", "key?: string", [](const Args& a) { return a.required<std::string>("key"); }},
        {"record", "provider: object {name, models}", [](const Args& a) { return a.required<Provider>("provider"); }},
    });
    // An argument that was sent but is neither declared nor read, such as `extra`, is no error.
    // The `record` row declares just `provider`; the reads of `name` and `models` inside it are
    // not held against the row.
    expect_cases(r, {
                        {"declared", R"({"port":1})", "[1,0]", nullptr},
                        {"declared", R"({"port":1,"lines":2,"extra":3})", "[1,2]", nullptr},
                        {"undeclared", R"({"key":"x"})", nullptr,
                         "command `undeclared` reads argument `key`, which its row does not declare"},
                        {"read_as_optional", R"({"key":"x"})", nullptr,
                         "command `read_as_optional` reads argument `key` as optional, but its row declares it "
                         "required"},
                        {"read_as_required", R"({"key":"x"})", nullptr,
                         "command `read_as_required` reads argument `key` as required, but its row declares it "
                         "optional"},
                        {"record", R"({"provider":{"name":"p","models":[]}})", R"({"name":"p","models":[]})", nullptr},
                    });
    // Without the check (tests' own tables) any key reads.
    const Registry loose({{"undeclared", [](const Args& a) { return a.required<std::string>("key"); }}});
    expect_cases(loose, {{"undeclared", R"({"key":"x"})", R"("x")", nullptr}});
}

TEST(Registry, SignaturesReadAsKeysAndTypes) {
    // A comma splits parameters only outside brackets: `order?: string (bytes, written)` is one
    // parameter, and the `?` in {id, name, theme?} stays part of the type text. Spaces around key
    // and type are dropped, and a trailing comma adds no parameter.
    const struct {
        const char* signature;
        const char* params;  // key, "?" when optional, "=" type; ";" between
    } cases[] = {
        {"", ""},
        {"key: string", "key=string"},
        {"lines?: integer, order?: string (bytes, written)", "lines?=integer;order?=string (bytes, written)"},
        {"agent: object {id, name, theme?}, ids: string[]", "agent=object {id, name, theme?};ids=string[]"},
        {" spaced :  boolean ,", "spaced=boolean"},
    };
    for (const auto& c : cases) {
        // Writes the parsed list back in a compact form, so one string comparison covers the
        // number of parameters, their order, and the key, flag and type of each.
        std::string got;
        for (const auto& p : parse_params(c.signature))
            got += (got.empty() ? "" : ";") + p.key + (p.required ? "" : "?") + "=" + p.type;
        EXPECT_EQ(got, c.params) << c.signature;
    }
}

}  // namespace
}  // namespace ravlin
