#include "tessaroprocessor/core/ModuleParam.h"

#include "basictools/Exception.h"
#include "basictools/math/mapping/TablePotardMapping.h"
#include "tessaroprocessor/core/tests/ModuleTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace
{

using moduletest::SModChannel;
using Quorvel::CException;
using Quorvel::dsp::ModuleBlock;
using Quorvel::dsp::ModuleParam;
using Quorvel::MappingTools::PotardMappingVariant;
using Quorvel::MappingTools::TablePotardMapping;
using Quorvel::MappingTools::ValueMapping;

// --- Discrete parameters -------------------------------------------------------------------------------------------

struct SDiscreteCase
{
    uint32_t mCount;
    float mFirst;
    float mStep;
    float mMin;
    float mMax;
    // normalized -> plain
    std::vector<std::pair<float, float>> mToPlain;
    // plain -> normalized
    std::vector<std::pair<float, float>> mToNormalized;
};

TEST(ModuleParamDiscrete, ConvertsBothWays)
{
    const std::vector<SDiscreteCase> cases = {
        {5, -2.0f, 1.0f, -2.0f, 2.0f, {{0.0f, -2.0f}, {0.2f, -1.0f}, {0.99f, 2.0f}, {1.0f, 2.0f}}, {{1.0f, 0.75f}}},
        {3, 10.0f, -5.0f, 0.0f, 10.0f, {{0.0f, 10.0f}, {0.5f, 5.0f}, {1.0f, 0.0f}}, {{0.0f, 1.0f}, {10.0f, 0.0f}}},
        // A single step has no range: every position is the one value and the value sits at 0.
        {1, 3.0f, 1.0f, 3.0f, 3.0f, {{0.0f, 3.0f}, {1.0f, 3.0f}}, {{3.0f, 0.0f}}},
        // Positions below 0 (and NaN) read as the first step rather than below the range.
        {4, 0.0f, 2.0f, 0.0f, 6.0f, {{-0.5f, 0.0f}, {NAN, 0.0f}, {0.5f, 4.0f}}, {{3.0f, 0.5f}}},
    };
    for (const SDiscreteCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "count " << c.mCount << " first " << c.mFirst << " step " << c.mStep);
        ModuleParam param("Steps", c.mCount, c.mFirst, c.mStep);
        EXPECT_EQ(param.mMappingKind, ModuleParam::eKindDiscrete);
        EXPECT_EQ(param.mStepCount, static_cast<float>(c.mCount));
        EXPECT_EQ(param.mMin, c.mMin);
        EXPECT_EQ(param.mMax, c.mMax);
        EXPECT_EQ(param.GetPlainValue(), c.mFirst);
        EXPECT_EQ(param.GetNormalizedValue(), 0.0f);
        EXPECT_EQ(param.mState, ModuleParam::eStateCurrent);

        for (const auto& [normalized, plain] : c.mToPlain)
        {
            param.SetNormalizedValue(normalized);
            EXPECT_EQ(param.GetPlainValue(), plain) << "normalized " << normalized;
            EXPECT_EQ(param.mState, ModuleParam::eStateCurrent);
        }
        for (const auto& [plain, normalized] : c.mToNormalized)
        {
            param.SetPlainValue(plain);
            EXPECT_FLOAT_EQ(param.GetNormalizedValue(), normalized) << "plain " << plain;
            EXPECT_EQ(param.mState, ModuleParam::eStateCurrent);
        }
    }
}

// --- Mapped parameters ---------------------------------------------------------------------------------------------

TEST(ModuleParamMapped, ConstructorForms)
{
    const ModuleParam plain("Plain");
    EXPECT_EQ(plain.GetName(), "Plain");
    EXPECT_EQ(plain.mMappingKind, ModuleParam::eKindIdentity);
    EXPECT_EQ(plain.mStepCount, 2.0f);
    EXPECT_EQ(plain.mStep, 1.0f);
    EXPECT_EQ(plain.mMin, 0.0f);
    EXPECT_EQ(plain.mMax, 1.0f);
    EXPECT_EQ(plain.mNormalized, 0.0f);
    EXPECT_EQ(plain.mPlain, 0.0f);
    EXPECT_EQ(plain.mState, ModuleParam::eStateCurrent);
    EXPECT_FALSE(plain.IsInverted());

    const ModuleParam mapped = ModuleParam::ModuleParamMapped("Time", 4, true, 0.0f, 10.0f, 5.0f, 0.5f);
    EXPECT_EQ(mapped.mMappingKind, 4u);
    EXPECT_EQ(mapped.mMin, 0.0f);
    EXPECT_EQ(mapped.mMax, 10.0f);
    EXPECT_EQ(mapped.mPlain, 0.0f);
    EXPECT_EQ(mapped.mNormalized, 0.0f);
    EXPECT_TRUE(mapped.IsInverted());
    EXPECT_EQ(mapped.mMapping.GetPrecision(), -1);
    EXPECT_EQ(mapped.mMapping.GetAlternativeIndex(), PotardMappingVariant::eExponential);

    ValueMapping source(1, -1, 20.0f, 20000.0f, 0.0f, 0.0f);
    const ModuleParam copied("Copied", source, true);
    EXPECT_EQ(copied.mMappingKind, ModuleParam::eKindCopiedMapping);
    EXPECT_EQ(copied.mMin, 20.0f);
    EXPECT_EQ(copied.mMax, 20000.0f);
    EXPECT_EQ(copied.mPlain, 20.0f);
    EXPECT_TRUE(copied.IsInverted());
    EXPECT_FALSE(source.IsInverted());

    try
    {
        ModuleParam unknown("Bad", 17, false, 0.0f, 1.0f, 0.0f, 0.0f);
        FAIL() << "kind 17 was accepted";
    }
    catch (const CException& e)
    {
        EXPECT_NE(std::string(e.what()).find("Potard Mapping not found."), std::string::npos) << e.what();
    }
}

TEST(ModuleParamMapped, Conversions)
{
    struct SCase
    {
        const char* mLabel;
        ModuleParam mParam;
        float mNormalized;
        float mPlain;
    };
    const float expHalf = (std::exp(2.5f) - 1.0f) / (std::exp(5.0f) - 1.0f) * 10.0f;
    std::vector<SCase> cases;
    cases.push_back(
        {"inverted linear at 0", ModuleParam("Freq", 1, true, 20.0f, 20000.0f, 0.0f, 0.0f), 0.0f, 20000.0f});
    cases.push_back({"inverted linear at 1", ModuleParam("Freq", 1, true, 20.0f, 20000.0f, 0.0f, 0.0f), 1.0f, 20.0f});
    cases.push_back({"linear", ModuleParam("Gain", 1, false, -24.0f, 24.0f, 1.0f, 0.5f), 0.5f, 0.0f});
    cases.push_back({"kind 0 forces 0..1", ModuleParam("Unit", 0, false, 5.0f, 9.0f, 0.0f, 0.0f), 0.25f, 0.25f});
    cases.push_back({"exponential", ModuleParam("Time", 4, false, 0.0f, 10.0f, 5.0f, 0.0f), 0.5f, expHalf});
    cases.push_back({"identity keeps plain", ModuleParam("Raw"), 0.3f, 0.3f});
    for (SCase& c : cases)
    {
        SCOPED_TRACE(c.mLabel);
        c.mParam.SetNormalizedValue(c.mNormalized);
        EXPECT_FLOAT_EQ(c.mParam.GetPlainValue(), c.mPlain);
        c.mParam.SetPlainValue(c.mPlain);
        EXPECT_NEAR(c.mParam.GetNormalizedValue(), c.mNormalized, 1e-5f);
    }
}

TEST(ModuleParamMapped, PlainWriteReadAsNormalizedConvertsOnce)
{
    ModuleParam param("Gain", 1, false, -24.0f, 24.0f, 1.0f, 0.5f);
    param.SetPlainValue(12.0f);
    EXPECT_EQ(param.mState, ModuleParam::eStatePlainNewer);
    EXPECT_FLOAT_EQ(param.GetNormalizedValue(), 0.75f);
    EXPECT_EQ(param.mState, ModuleParam::eStateCurrent);
    EXPECT_EQ(param.GetPlainValue(), 12.0f);

    // Values out of range are limited by the inverse conversion of a mapped parameter, kept by an identity one.
    param.SetPlainValue(100.0f);
    EXPECT_EQ(param.GetNormalizedValue(), 1.0f);
    ModuleParam raw("Raw");
    raw.SetPlainValue(7.5f);
    EXPECT_EQ(raw.GetNormalizedValue(), 7.5f);
    EXPECT_EQ(raw.GetPlainValue(), 7.5f);
}

// --- Modulated reads -----------------------------------------------------------------------------------------------

TEST(ModuleParamModulation, ModulatedValue)
{
    struct SCase
    {
        const char* mLabel;
        float mMarker;
        float mModulation;
        uint32_t mIndex;
        uint32_t mNumInputs;
        bool mNullChannel;
        float mExpected;
    };
    // A linear parameter over 0..10 at normalized 0.8 (plain 8).
    const std::vector<SCase> cases = {
        {"marker 0 gives the plain value", 0.0f, 0.5f, 1, 2, false, 8.0f},
        {"modulated sum clamps at 1", 1.23456f, 0.5f, 1, 2, false, 10.0f},
        {"modulated sum clamps at 0", 1.41421354f, -0.9f, 1, 2, false, 0.0f},
        {"modulated inside the range", 1.0f, -0.3f, 1, 2, false, 5.0f},
        {"index beyond the inputs", 1.0f, 0.5f, 2, 2, false, 8.0f},
        {"missing channel", 1.0f, 0.5f, 1, 2, true, 8.0f},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.mLabel);
        ModuleParam param("Amount", 1, false, 0.0f, 10.0f, 0.0f, 0.0f);
        param.SetNormalizedValue(0.8f);
        SModChannel<4> channel(c.mMarker, c.mModulation);
        float* inputs[3] = {nullptr, c.mNullChannel ? nullptr : channel.Data(), channel.Data()};
        ModuleBlock block;
        block.mInputs = inputs;
        block.mNumInputs = c.mNumInputs;
        block.mNumFrames = 4;
        EXPECT_NEAR(param.GetModulatedValue(block, c.mIndex), c.mExpected, 1e-5f);
        // The stored normalized value is untouched by the modulation.
        EXPECT_EQ(param.mNormalized, 0.8f);
        EXPECT_NEAR(param.GetPlainValue(), 8.0f, 1e-5f);
    }
}

TEST(ModuleParamModulation, ModulatedValueNeverStoresTheModulatedResult)
{
    ModuleParam param("Amount", 1, false, 0.0f, 10.0f, 0.0f, 0.0f);
    param.SetNormalizedValue(0.2f);
    SModChannel<4> channel(1.0f, 0.5f);
    float* inputs[1] = {channel.Data()};
    ModuleBlock block;
    block.mInputs = inputs;
    block.mNumInputs = 1;
    EXPECT_FLOAT_EQ(param.GetModulatedValue(block, 0), 7.0f);
    // The normalized value was current already: the modulated read converted nothing.
    EXPECT_EQ(param.mState, ModuleParam::eStateNormalizedNewer);
    EXPECT_FLOAT_EQ(param.GetPlainValue(), 2.0f);
}

TEST(ModuleParamModulation, PerSampleValues)
{
    ModuleParam param("Cutoff", 1, false, 0.0f, 10.0f, 0.0f, 0.0f);
    param.SetNormalizedValue(0.5f);
    SModChannel<8> channel(1.23456f);
    const float modulation[8] = {-0.6f, -0.5f, -0.25f, 0.0f, 0.1f, 0.25f, 0.5f, 0.9f};
    for (int k = 0; k < 8; ++k)
    {
        channel.Data()[k] = modulation[k];
    }
    float* inputs[1] = {channel.Data()};
    ModuleBlock block;
    block.mInputs = inputs;
    block.mNumInputs = 1;
    block.mNumFrames = 8;

    alignas(16) float out[8] = {};
    param.GetModulatedValues(block, 0, out);
    const float expected[8] = {0.0f, 0.0f, 2.5f, 5.0f, 6.0f, 7.5f, 10.0f, 10.0f};
    for (int k = 0; k < 8; ++k)
    {
        EXPECT_NEAR(out[k], expected[k], 1e-5f) << k;
    }

    // Without a marker every frame holds the plain value.
    channel.mStorage[3] = 0.0f;
    param.GetModulatedValues(block, 0, out);
    for (int k = 0; k < 8; ++k)
    {
        EXPECT_EQ(out[k], 5.0f) << k;
    }

    // A frame count that is not a multiple of four is still written in full.
    alignas(16) float shortOut[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    block.mNumFrames = 6;
    channel.mStorage[3] = 1.0f;
    param.GetModulatedValues(block, 0, shortOut);
    for (int k = 0; k < 6; ++k)
    {
        EXPECT_NEAR(shortOut[k], expected[k], 1e-5f) << k;
    }
    EXPECT_EQ(shortOut[6], -1.0f);
}

TEST(ModuleParamModulation, MapNormalizedBlock)
{
    const float in[8] = {-0.5f, 0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.5f, 0.1f};
    struct SCase
    {
        const char* mLabel;
        ModuleParam mParam;
        float mExpected[8];
    };
    std::vector<SCase> cases;
    cases.push_back({"identity copies", ModuleParam("Raw"), {-0.5f, 0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.5f, 0.1f}});
    cases.push_back(
        {"discrete", ModuleParam("Steps", 5, -2.0f, 1.0f), {-2.0f, -2.0f, -1.0f, 0.0f, 1.0f, 2.0f, 2.0f, -2.0f}});
    cases.push_back({"inverted linear",
                     ModuleParam("Freq", 1, true, 0.0f, 100.0f, 0.0f, 0.0f),
                     {100.0f, 100.0f, 75.0f, 50.0f, 25.0f, 0.0f, 0.0f, 90.0f}});
    for (SCase& c : cases)
    {
        SCOPED_TRACE(c.mLabel);
        alignas(16) float out[8] = {};
        c.mParam.MapNormalizedBlock(out, in, 8);
        for (int k = 0; k < 8; ++k)
        {
            EXPECT_NEAR(out[k], c.mExpected[k], 1e-4f) << k;
        }
        // In place gives the same.
        alignas(16) float inPlace[8];
        std::copy(in, in + 8, inPlace);
        c.mParam.MapNormalizedBlock(inPlace, inPlace, 8);
        for (int k = 0; k < 8; ++k)
        {
            EXPECT_EQ(inPlace[k], out[k]) << k;
        }
    }
}

// --- Copies, moves and mapping replacement -------------------------------------------------------------------------

TEST(ModuleParamValueSemantics, CopyAndMove)
{
    ModuleParam original("Time", 4, true, 0.0f, 10.0f, 5.0f, 0.0f);
    original.SetNormalizedValue(0.25f);
    const float plain = ModuleParam(original).GetPlainValue();

    ModuleParam copy(original);
    EXPECT_EQ(copy.GetName(), "Time");
    EXPECT_EQ(copy.mState, ModuleParam::eStateNormalizedNewer);
    EXPECT_NE(&copy.mMapping.GetMapping(), &original.mMapping.GetMapping());
    EXPECT_EQ(copy.GetPlainValue(), plain);

    // Moved twice (two reallocations): curve, argument, range and inverted flag unchanged.
    ModuleParam first(std::move(original));
    ModuleParam second("");
    second = std::move(first);
    EXPECT_EQ(second.GetName(), "Time");
    EXPECT_EQ(second.mMappingKind, 4u);
    EXPECT_EQ(second.mMapping.GetAlternativeIndex(), PotardMappingVariant::eExponential);
    EXPECT_EQ(second.mMapping.GetMapping().GetFirstArgument(), 5.0f);
    EXPECT_EQ(second.mMapping.GetMin(), 0.0f);
    EXPECT_EQ(second.mMapping.GetMax(), 10.0f);
    EXPECT_TRUE(second.IsInverted());
    EXPECT_EQ(second.GetPlainValue(), plain);

    // Moved-from records keep a usable default linear curve and an empty name.
    for (const ModuleParam* movedFrom : {&original, &first})
    {
        EXPECT_TRUE(movedFrom->GetName().empty());
        EXPECT_EQ(movedFrom->mMapping.GetAlternativeIndex(), PotardMappingVariant::eLinear);
        EXPECT_FALSE(movedFrom->mMapping.IsAbsolute());
        EXPECT_EQ(movedFrom->mMapping.GetMapping().Map(0.3f), 0.3f);
    }

    // Records travel through a growing vector unchanged.
    std::vector<ModuleParam> list;
    for (int i = 0; i < 20; ++i)
    {
        list.emplace_back("P" + std::to_string(i), 4, false, 0.0f, 10.0f, 5.0f, 0.0f);
        list.back().SetNormalizedValue(0.5f);
    }
    for (ModuleParam& param : list)
    {
        EXPECT_EQ(param.mMapping.GetAlternativeIndex(), PotardMappingVariant::eExponential);
        EXPECT_NEAR(param.GetPlainValue(), (std::exp(2.5f) - 1.0f) / (std::exp(5.0f) - 1.0f) * 10.0f, 1e-5f);
    }
}

TEST(ModuleParamValueSemantics, CustomTableIsSharedByCopiesAndMoves)
{
    TablePotardMapping table(std::vector<float>{1.0f, 2.0f, 4.0f, 8.0f});
    ValueMapping mapping;
    mapping.InitCustom(table, -1);
    ModuleParam param("Ratio", mapping, false);
    EXPECT_EQ(param.mMin, 1.0f);
    EXPECT_EQ(param.mMax, 8.0f);
    param.SetNormalizedValue(0.5f);
    EXPECT_FLOAT_EQ(param.GetPlainValue(), 3.0f);

    ModuleParam copy(param);
    ModuleParam moved(std::move(param));
    EXPECT_EQ(copy.mMapping.GetVariant().GetCustom(), &table);
    EXPECT_EQ(moved.mMapping.GetVariant().GetCustom(), &table);
    EXPECT_EQ(param.mMapping.GetVariant().GetCustom(), nullptr);
    EXPECT_EQ(param.mMapping.GetAlternativeIndex(), PotardMappingVariant::eLinear);
    moved.SetPlainValue(4.0f);
    EXPECT_FLOAT_EQ(moved.GetNormalizedValue(), 2.0f / 3.0f);
}

TEST(ModuleParamValueSemantics, AssignMapping)
{
    ModuleParam target("Cutoff");
    target.SetNormalizedValue(0.4f);

    // The mapping part alone: name, kind and values stay.
    ValueMapping exponential(4, -1, 0.0f, 10.0f, 5.0f, 0.0f);
    exponential.SetInverted(true);
    target.CopyAssignMapping(exponential);
    EXPECT_EQ(target.mMapping.GetAlternativeIndex(), PotardMappingVariant::eExponential);
    EXPECT_TRUE(target.IsInverted());
    EXPECT_EQ(exponential.GetAlternativeIndex(), PotardMappingVariant::eExponential);
    EXPECT_EQ(target.mMappingKind, ModuleParam::eKindIdentity);
    EXPECT_EQ(target.GetName(), "Cutoff");
    target.CopyAssignMapping(target.mMapping);
    EXPECT_EQ(target.mMapping.GetAlternativeIndex(), PotardMappingVariant::eExponential);

    ValueMapping linear(1, -1, 20.0f, 200.0f, 0.0f, 0.0f);
    target.MoveAssignMapping(std::move(linear));
    EXPECT_EQ(target.mMapping.GetAlternativeIndex(), PotardMappingVariant::eLinear);
    EXPECT_EQ(target.mMapping.GetMin(), 20.0f);
    EXPECT_FALSE(target.IsInverted());

    // From another parameter the kind, steps and range come along; name and values stay.
    ModuleParam source("Source", 4, false, 0.0f, 10.0f, 5.0f, 0.0f);
    target.MoveAssignMapping(std::move(source));
    EXPECT_EQ(target.GetName(), "Cutoff");
    EXPECT_EQ(target.mMappingKind, 4u);
    EXPECT_EQ(target.mMax, 10.0f);
    EXPECT_EQ(target.mNormalized, 0.4f);
    EXPECT_EQ(source.GetName(), "Source");
    EXPECT_EQ(source.mMapping.GetAlternativeIndex(), PotardMappingVariant::eLinear);
    target.MoveAssignMapping(std::move(target));
    EXPECT_EQ(target.mMapping.GetAlternativeIndex(), PotardMappingVariant::eExponential);

    ModuleParam discrete("Steps", 3, 10.0f, -5.0f);
    target.CopyAssignMapping(discrete);
    target.SetNormalizedValue(0.5f);
    EXPECT_EQ(target.GetPlainValue(), 5.0f);
}

TEST(ModuleParamValueSemantics, SetMapping)
{
    ModuleParam param("Trim", 4, false, -80.0f, 24.0f, 3.0f, 0.0f);
    param.SetPlainValue(6.0f);
    param.SetMapping(1, false, -24.0f, 24.0f, 1.0f, 0.5f);
    EXPECT_EQ(param.mMappingKind, 1u);
    EXPECT_EQ(param.mMin, -24.0f);
    EXPECT_EQ(param.mMax, 24.0f);
    EXPECT_EQ(param.mPlain, -24.0f);
    EXPECT_EQ(param.mNormalized, 0.0f);
    EXPECT_EQ(param.mState, ModuleParam::eStateCurrent);
    param.SetPlainValue(0.0f);
    EXPECT_FLOAT_EQ(param.GetNormalizedValue(), 0.5f);

    EXPECT_THROW(param.SetMapping(18, false, 0.0f, 1.0f, 0.0f, 0.0f), CException);
    EXPECT_EQ(param.mMappingKind, 1u);
    EXPECT_EQ(param.mMapping.GetMin(), -24.0f);
}

} // namespace
