#pragma once
// The texts the core shows the user, each known by a stable code.
//
// The core words its messages in Chinese where they are made (stored files,
// logs and `call` keep exactly those texts). The catalogue holds each one as
// a template with named parameters, "环境变量名无效: {name}（…）", so a text
// can be recognised where it leaves for the page and sent with its code and
// parameters beside it; the page then words it in the user's language.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"

namespace ravlin::messages {

struct Template {
    std::string_view code;
    // The Chinese form; "{name}" is a parameter. A name used twice must hold
    // the same text both times; two parameters never touch.
    std::string_view zh;
};

std::span<const Template> catalogue();

// {"code": …, "params": {name: text, …}} of the template `text` was made
// from, or nullopt. When several fit, the one with the most fixed text wins.
std::optional<Json> describe(std::string_view text);

// Every text in `value` (the value itself, array elements, object members,
// and the parameters of the texts found) that the catalogue knows, as
// {text: {"code", "params"}}; an empty object when none.
Json describe_all(const Json& value);

}  // namespace ravlin::messages
