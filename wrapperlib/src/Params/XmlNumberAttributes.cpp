#include "wrapperlib/src/Params/XmlNumberAttributes.h"

#include "basictools/Exception.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

namespace XMLUtils
{

namespace
{
const xml_tools::Attribute* FindFirstAttribute(std::string_view name, const xml_tools::Node* node)
{
    if (node == nullptr)
    {
        return nullptr;
    }
    for (const xml_tools::Attribute* attribute = node->first_attribute(); attribute != nullptr;
         attribute = attribute->next_attribute())
    {
        if (xml_tools::NameOf(attribute) == name)
        {
            return attribute;
        }
    }
    return nullptr;
}

// The double rounded to the nearest float; infinite from half a unit in the last place above FLT_MAX on (a plain
// conversion of a value outside the float range is undefined).
float NarrowToFloat(double value)
{
    const double limit = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
    if (value >= limit)
    {
        return INFINITY;
    }
    if (value <= -limit)
    {
        return -INFINITY;
    }
    return static_cast<float>(value);
}

std::string PrintF(double value)
{
    const int length = std::snprintf(nullptr, 0, "%f", value);
    if (length <= 0)
    {
        return {};
    }
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%f", value);
    text.resize(static_cast<size_t>(length));
    return text;
}
} // namespace

float GetRequiredFloatAttributeWithMax(std::string_view name, const xml_tools::Node* node,
                                       const xml_tools::Node* styleNode, const Quorvel::ConstantTable& constants,
                                       float maximum, std::string_view context)
{
    const xml_tools::Attribute* attribute = FindFirstAttribute(name, node);
    if (attribute == nullptr)
    {
        attribute = FindFirstAttribute(name, styleNode);
    }
    CheckRequiredAttribute(attribute, QUORVEL_FILE_NAME, __LINE__, name, context);
    const float value = NarrowToFloat(Quorvel::ArithmeticExpression(xml_tools::ValueOf(attribute)).Evaluate(constants));
    if (value > maximum)
    {
        std::string message;
        if (!context.empty())
        {
            message.append(context).append(": ");
        }
        message.append("attribute ").append(name).append(" too big: ").append(PrintF(value));
        message.append(" (max ").append(PrintF(maximum)).append(")");
        QUORVEL_THROW(message);
    }
    return value;
}

} // namespace XMLUtils
