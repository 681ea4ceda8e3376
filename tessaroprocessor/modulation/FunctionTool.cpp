#include "tessaroprocessor/modulation/FunctionTool.h"

#include <algorithm>

namespace Quorvel::dsp
{

template <uint32_t NumPoints, bool PinLast>
FunctionTool<NumPoints, PinLast>::FunctionTool(std::string name)
    : UnitModule(std::move(name), 0, 0, Helper::MakeFunctionHelperParams())
{
}

template <uint32_t NumPoints, bool PinLast>
FunctionTool<NumPoints, PinLast>::~FunctionTool() = default;

template <uint32_t NumPoints, bool PinLast>
void FunctionTool<NumPoints, PinLast>::DoInit(float, uint32_t)
{
}

template <uint32_t NumPoints, bool PinLast>
void FunctionTool<NumPoints, PinLast>::DoReset(bool)
{
}

template <uint32_t NumPoints, bool PinLast>
bool FunctionTool<NumPoints, PinLast>::UpdateParameters(const ModuleBlock&)
{
    if (!mParamsDirty)
    {
        return true;
    }
    if (IsParameterChanged(eScale))
    {
        this->mScale = GetParameterValue(eScale);
    }
    RefreshTables();
    return true;
}

template <uint32_t NumPoints, bool PinLast>
bool FunctionTool<NumPoints, PinLast>::Process(const ModuleBlock&)
{
    return true;
}

template <uint32_t NumPoints, bool PinLast>
void FunctionTool<NumPoints, PinLast>::RefreshTables()
{
    // The discrete parameter keeps the index in range; a plain write beyond it is held to the last point.
    const float last = GetParameterValue(eLastActivePointIndex);
    const uint32_t lastIndex = last > 0.0f ? std::min(static_cast<uint32_t>(last), NumPoints - 1) : 0u;
    mLastActiveIndex = lastIndex;

    for (uint32_t k = 0; k < lastIndex; ++k)
    {
        const float xk = GetParameterValue(ePointX1 + k);
        const float yk = GetParameterValue(ePointY1 + k);
        const float xNext = GetParameterValue(ePointX1 + k + 1);
        const float yNext = GetParameterValue(ePointY1 + k + 1);

        SToolPoint& point = mPointTable[k];
        point.mX = k == 0 ? 0.0f : std::max(xk, mPointTable[k - 1].mX);

        SToolSegment& segment = mSegmentTable[k];
        const float tension = GetParameterValue(eTension1 + k);
        // Width and height come from the parameters' own x values, not from the non-decreasing table x.
        const float width = xNext - xk;
        const float height = yNext - yk;
        if (point.mY == yk && segment.mTension == tension && segment.mWidth == width && segment.mHeight == height)
        {
            continue;
        }
        point.mY = yk;
        segment.mTension = tension;
        if (segment.mWidth != width)
        {
            segment.mWidth = width;
            segment.mHeight = height;
            segment.mInverseWidth = width != 0.0f ? 1.0f / width : 0.0f;
            segment.mSlope = height * segment.mInverseWidth;
        }
        else if (segment.mHeight != height)
        {
            segment.mHeight = height;
            segment.mSlope = height * segment.mInverseWidth;
        }
    }

    // The last active point is pinned to the end of the curve.
    mPointTable[lastIndex].mX = 1.0f;
    mPointTable[lastIndex].mY = GetParameterValue(ePointY1 + lastIndex);
}

template class FunctionTool<4, true>;

} // namespace Quorvel::dsp
