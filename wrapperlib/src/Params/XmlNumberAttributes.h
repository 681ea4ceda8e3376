#pragma once

// Number readers for attributes of the plug-in's XML files that hold arithmetic expressions.

#include "basictools/XmlTools.h"
#include "basictools/math/ArithmeticExpression.h"

#include <string_view>

namespace XMLUtils
{
// A required float attribute: looked up on `node`, then on `styleNode` (either may be null), its text evaluated as an
// arithmetic expression over `constants` and rounded to a float (infinite beyond the float range). Throws
// Quorvel::CException:
// - absent: "[<context>: ]Attribute (<name>) required not defined";
// - greater than `maximum`: "[<context>: ]attribute <name> too big: <value> (max <maximum>)", both numbers as printf
//   "%f" writes them (an overflow reads "inf");
// - an expression error: the evaluator's message.
// There is no lower bound, and a NaN passes.
float GetRequiredFloatAttributeWithMax(std::string_view name, const xml_tools::Node* node,
                                       const xml_tools::Node* styleNode, const Quorvel::ConstantTable& constants,
                                       float maximum, std::string_view context);
} // namespace XMLUtils
