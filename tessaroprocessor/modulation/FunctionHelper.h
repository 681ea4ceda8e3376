#pragma once

#include "tessaroprocessor/core/ModuleParam.h"
#include "tessaroprocessor/modulation/CurveSegment.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

// The point model of a breakpoint-curve module: its list of points, its output scale, the parameters that describe
// the curve for the editor, and the evaluation of the curve at a position.
//
// `NumPoints` is the number of points the point parameters are declared for; `Owner` is the module that derives from
// this helper (a UnitModule: the helper reads and writes its parameters through GetParameterValue, GetParameter and
// SetParameterValue); `ParamOffset` is the index of the helper's first parameter in the owner's list. The curve that
// is evaluated is the point list, replaced as a whole from a breakpoint data block; the point parameters are declared
// for the editor and do not shape the output (the "Tension1" mapping converts every point's curve to a tension).
//
// Local parameter layout (add ParamOffset for the owner's ids), NumPoints = N:
//   0 "LastActivePointIndex" (discrete N from 0, initial 2), 1 "RandomAmount", 2 "Bipolar" (discrete 2), 3 "Scale"
//   (linear -1..1, initial 1), 4 "FeedbackNextPoint" (discrete N + 1 from 0), 5 "FeedbackPositionInSegment",
//   6 "TensionMode" (discrete 2), then "PointX1".."PointXN", "PointY1".."PointYN", "Tension1".."Tension(N-1)"
//   (linear -1000..1000, initial -1000), "RandomX1".."RandomXN", "RandomY1".."RandomYN". 7 + 5N - 1 in all.
template <uint32_t NumPoints, typename Owner, uint32_t ParamOffset, bool PinLast>
class FunctionHelper
{
public:
    static_assert(NumPoints >= 2, "a breakpoint curve declares at least two points");

    enum : uint32_t
    {
        eLastActivePointIndex = ParamOffset,
        eRandomAmount,
        eBipolar,
        eScale,
        eFeedbackNextPoint,
        eFeedbackPositionInSegment,
        eTensionMode,
        ePointX1,
        ePointY1 = ePointX1 + NumPoints,
        eTension1 = ePointY1 + NumPoints,
        eRandomX1 = eTension1 + NumPoints - 1,
        eRandomY1 = eRandomX1 + NumPoints,
        eFunctionHelperEnd = eRandomY1 + NumPoints,
    };
    static constexpr uint32_t kNumHelperParams = eFunctionHelperEnd - ParamOffset;
    static constexpr uint32_t kNumPoints = NumPoints;

    FunctionHelper() { mPoints.reserve(kMaxFunctionPoints > NumPoints ? kMaxFunctionPoints : NumPoints); }
    FunctionHelper(const FunctionHelper&) = delete;
    FunctionHelper& operator=(const FunctionHelper&) = delete;
    virtual ~FunctionHelper() = default;

    // The helper's parameters in local order, with their initial values.
    static std::vector<ModuleParam> MakeFunctionHelperParams()
    {
        constexpr uint32_t kLinear = 1;
        std::vector<ModuleParam> params;
        params.reserve(kNumHelperParams);
        params.emplace_back("LastActivePointIndex", NumPoints, 0.0f, 1.0f);
        params.back().SetPlainValue(2.0f);
        params.emplace_back("RandomAmount");
        params.emplace_back("Bipolar", 2u, 0.0f, 1.0f);
        params.emplace_back("Scale", kLinear, false, -1.0f, 1.0f, 1.0f, 0.5f);
        params.back().SetPlainValue(1.0f);
        params.emplace_back("FeedbackNextPoint", NumPoints + 1, 0.0f, 1.0f);
        params.emplace_back("FeedbackPositionInSegment");
        params.emplace_back("TensionMode", 2u, 0.0f, 1.0f);
        for (uint32_t k = 1; k <= NumPoints; ++k)
        {
            params.emplace_back("PointX" + std::to_string(k));
        }
        for (uint32_t k = 1; k <= NumPoints; ++k)
        {
            params.emplace_back("PointY" + std::to_string(k));
        }
        for (uint32_t k = 1; k < NumPoints; ++k)
        {
            params.emplace_back("Tension" + std::to_string(k), kLinear, false, -1000.0f, 1000.0f, 1.0f, 0.5f);
        }
        for (uint32_t k = 1; k <= NumPoints; ++k)
        {
            params.emplace_back("RandomX" + std::to_string(k));
        }
        for (uint32_t k = 1; k <= NumPoints; ++k)
        {
            params.emplace_back("RandomY" + std::to_string(k));
        }
        return params;
    }

    // The curve's output at a position: the point list evaluated (EvaluateBreakpoints) and put through the output
    // transform. A start override other than -1 replaces the current segment's start value (a curve value, 0..1).
    // Writes "FeedbackPositionInSegment" and then "FeedbackNextPoint" through the owner's plain-value setter, except
    // for an empty list, which gives 0 and leaves them alone. Allocates nothing.
    float Evaluate(float position, float startOverride = -1.0f)
    {
        if (mPoints.empty())
        {
            return 0.0f;
        }
        const bool bipolar = static_cast<Owner&>(*this).GetParameterValue(eBipolar) >= 0.5f;
        return TransformBreakpointOutput(EvaluateCurveValue(position, startOverride), bipolar, mScale);
    }

    // The same before the output transform: the curve value itself (0 for an empty list), with the same feedback.
    float EvaluateCurveValue(float position, float startOverride = -1.0f)
    {
        Owner& owner = static_cast<Owner&>(*this);
        const SBreakpointValue result =
            EvaluateBreakpoints(mPoints.data(), static_cast<uint32_t>(mPoints.size()), position, startOverride,
                                GetTensionMode(), owner.GetParameter(eTension1));
        if (result.mHasFeedback)
        {
            owner.SetParameterValue(eFeedbackPositionInSegment, result.mPositionInSegment);
            owner.SetParameterValue(eFeedbackNextPoint, result.mNextPoint);
        }
        return result.mValue;
    }

    // A curve value (0..1) through the output transform with the present "Bipolar" and scale.
    float OutputTransform(float value)
    {
        Owner& owner = static_cast<Owner&>(*this);
        return TransformBreakpointOutput(value, owner.GetParameterValue(eBipolar) >= 0.5f, mScale);
    }

    // Replaces the point list from a breakpoint data block (ReadBreakpointBlock, at most kMaxFunctionPoints points);
    // a rejected block leaves the list as it was. Never allocates: the list is reserved at construction.
    EBreakpointBlockResult ReadPointData(const void* data, size_t size)
    {
        return ReadBreakpointBlock(data, size, static_cast<uint32_t>(mPoints.capacity()), mPoints);
    }
    // The same answered as accepted or not.
    bool SetPointData(const void* data, size_t size)
    {
        return ReadPointData(data, size) == EBreakpointBlockResult::eAccepted;
    }

    const std::vector<FunctionPoint>& GetPoints() const noexcept { return mPoints; }
    float GetScale() const noexcept { return mScale; }

protected:
    // The integer part of the plain "TensionMode"; values outside the declared modes select no curve (output 0).
    uint32_t GetTensionMode()
    {
        const float mode = static_cast<Owner&>(*this).GetParameterValue(eTensionMode);
        return mode >= 0.0f && mode < 2.0f ? static_cast<uint32_t>(mode) : 2u;
    }

    // Ascending x; at most the reserved capacity.
    std::vector<FunctionPoint> mPoints;
    // The output multiplier.
    float mScale = 1.0f;
};

} // namespace Quorvel::dsp
