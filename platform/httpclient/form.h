// The application/x-www-form-urlencoded body of an HTML form.
//
// Thread-safety: pure functions.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace quenlow::httpclient {

// Form fields by name; a map, so that encoding lists them in ascending name order.
using Form = std::map<std::string, std::string>;

// Escapes text as a query component: letters, digits and "-", "_", ".", "~" stay, a blank
// becomes "+", every other byte "%XX" (upper-case hexadecimal).
std::string QueryEscape(std::string_view text);

// "name=value" pairs joined by "&", in ascending name order, both sides escaped.
std::string EncodeForm(const Form& fields);

}  // namespace quenlow::httpclient
