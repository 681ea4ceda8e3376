#include "wrapperlib/src/Params/XmlNumberAttributes.h"

#include "basictools/Exception.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <string>

namespace
{

using Quorvel::ConstantTable;

// <root><shape .../><style .../></root>: the first child is the element read, the second its style element.
class RequiredFloatAttribute : public ::testing::Test
{
protected:
    void Parse(const std::string& shapeAttributes, const std::string& styleAttributes = {})
    {
        mDocument = xml_tools::ParseString(
            "<root><shape " + shapeAttributes + "/><style " + styleAttributes + "/></root>", true);
        mShape = mDocument->GetRoot()->first_node("shape");
        mStyle = mDocument->GetRoot()->first_node("style");
    }
    float Read(const xml_tools::Node* style, float maximum = FLT_MAX, const std::string& context = "shape")
    {
        return XMLUtils::GetRequiredFloatAttributeWithMax("radius", mShape, style, mConstants, maximum, context);
    }
    std::string ErrorOf(const xml_tools::Node* style, float maximum, const std::string& context)
    {
        try
        {
            Read(style, maximum, context);
        }
        catch (const Quorvel::CException& error)
        {
            return error.what();
        }
        return "no exception";
    }

    std::unique_ptr<XmlDocument> mDocument;
    const xml_tools::Node* mShape = nullptr;
    const xml_tools::Node* mStyle = nullptr;
    ConstantTable mConstants;
};

TEST_F(RequiredFloatAttribute, EvaluatesExpressionsOnTheElementThenOnTheStyle)
{
    mConstants.Set("unit", 1.5);
    Parse("radius=\"unit * 2\"", "radius=\"9\"");
    EXPECT_EQ(Read(mStyle), 3.0f);

    Parse("other=\"1\"", "radius=\"unit + 1\"");
    EXPECT_EQ(Read(mStyle), 2.5f);
    EXPECT_THAT(ErrorOf(nullptr, FLT_MAX, "shape"),
                ::testing::StartsWith("shape: Attribute (radius) required not defined"));
    EXPECT_THAT(ErrorOf(nullptr, FLT_MAX, ""), ::testing::StartsWith("Attribute (radius) required not defined"));
}

TEST_F(RequiredFloatAttribute, OnlyValuesAboveTheMaximumAreRefused)
{
    Parse("radius=\"4\"");
    EXPECT_EQ(Read(nullptr, 4.0f), 4.0f);
    Parse("radius=\"4.5\"");
    EXPECT_THAT(ErrorOf(nullptr, 4.0f, "shape"),
                ::testing::StartsWith("shape: attribute radius too big: 4.500000 (max 4.000000)"));
    EXPECT_THAT(ErrorOf(nullptr, 4.0f, ""), ::testing::StartsWith("attribute radius too big: 4.500000 (max 4.000000)"));

    // A positive overflow of the float range reads as infinity, which is above the largest float.
    Parse("radius=\"10^39\"");
    EXPECT_THAT(ErrorOf(nullptr, FLT_MAX, "entry"),
                ::testing::StartsWith("entry: attribute radius too big: inf (max "
                                      "340282346638528859811704183484516925440.000000)"));
    // No lower bound, and a NaN passes.
    Parse("radius=\"-10^39\"");
    EXPECT_EQ(Read(nullptr), -INFINITY);
    Parse("radius=\"0/0\"");
    EXPECT_TRUE(std::isnan(Read(nullptr)));
}

TEST_F(RequiredFloatAttribute, ExpressionErrorsPropagate)
{
    Parse("radius=\"twice\"");
    EXPECT_THAT(ErrorOf(nullptr, FLT_MAX, "shape"), ::testing::HasSubstr("Unknown constant: twice"));
}

} // namespace
