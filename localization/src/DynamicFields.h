#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Quorvel
{

// Dynamic values inside translation keys and translated texts.
//
// A key such as "Hello {Bob}, you have {3} messages" carries its varying values in braces. Before the lookup they
// are cut out and replaced by their numbers ("Hello {1}, you have {2} messages"); after the lookup the numbered
// placeholders of the translated text receive the values again, in whatever order the translation names them.
namespace DynamicFields
{

// Views into the text that was cut up, one per field, in the order the fields occur. They stay valid only as long as
// that text does.
using Fields = std::vector<std::string_view>;

// Replaces every "{value}" of `text` by "{n}" (n counting from 1) and appends a view of each value to `fields`.
// A text without "{" comes back unchanged after one scan. With unbalanced braces (a "{" without a following "}", or
// a second "{" before the "}") the error is logged and the whole text comes back unchanged; the fields found before
// the error stay in `fields`.
std::string Extract(std::string_view text, Fields& fields);

// Replaces every placeholder "{N}" of `text` by field N (the first field is 1). N is read as decimal digits up to the
// first other character, so "{01}" and "{1x}" both name field 1. A number outside the fields is written back as
// "{N}" with a warning; a placeholder that holds no number (or one too large for 64 bits) is written back as it
// stands, also with a warning. With unbalanced braces the error is logged and the text comes back unchanged.
std::string Replace(std::string_view text, const Fields& fields);

} // namespace DynamicFields

} // namespace Quorvel
