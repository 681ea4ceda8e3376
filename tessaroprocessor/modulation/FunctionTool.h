#pragma once

#include "tessaroprocessor/core/ModuleBlock.h"
#include "tessaroprocessor/core/UnitModule.h"
#include "tessaroprocessor/modulation/CurveSegment.h"
#include "tessaroprocessor/modulation/FunctionHelper.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Quorvel::dsp
{

// A small breakpoint curve over 0..1: the response curve of one MIDI modulation source. The curve that is evaluated
// is the point list of the FunctionHelper base, replaced as a whole from a breakpoint data block (SetPointData); the
// point parameters describe the curve for the editor, and the parameter update keeps the scale and the point and
// segment tables below current. No audio inputs or outputs; Process does nothing.
//
// Parameters (26 for four points), in this order: "LastActivePointIndex", "RandomAmount", "Bipolar", "Scale",
// "FeedbackNextPoint", "FeedbackPositionInSegment", "TensionMode", "PointX1".."PointX4", "PointY1".."PointY4",
// "Tension1".."Tension3", "RandomX1".."RandomX4", "RandomY1".."RandomY4". The random parameters are addressable and
// have no effect. Evaluation writes the two feedback parameters as plain values.
//
// Audio thread only; nothing allocates after construction.
template <uint32_t NumPoints, bool PinLast>
class FunctionTool : public UnitModule, public FunctionHelper<NumPoints, FunctionTool<NumPoints, PinLast>, 0, PinLast>
{
public:
    static_assert(PinLast, "the curve tool always places its last active point at x = 1");
    using Helper = FunctionHelper<NumPoints, FunctionTool<NumPoints, PinLast>, 0, PinLast>;
    using Helper::eBipolar;
    using Helper::eFeedbackNextPoint;
    using Helper::eFeedbackPositionInSegment;
    using Helper::eLastActivePointIndex;
    using Helper::ePointX1;
    using Helper::ePointY1;
    using Helper::eRandomAmount;
    using Helper::eRandomX1;
    using Helper::eRandomY1;
    using Helper::eScale;
    using Helper::eTension1;
    using Helper::eTensionMode;
    using Helper::Evaluate;
    using Helper::GetPoints;
    using Helper::GetScale;
    using Helper::ReadPointData;
    using Helper::SetPointData;

    static constexpr uint32_t kNumParameters = Helper::kNumHelperParams;
    static constexpr uint32_t kNumSegments = NumPoints - 1;

    // A point of the editor's table: x never decreases from one point to the next.
    struct SToolPoint
    {
        float mX = 0.0f;
        float mY = 0.0f;
    };

    // A segment of the editor's table, from point k to point k + 1.
    struct SToolSegment
    {
        float mTension = 0.0f;
        float mWidth = 0.0f;
        float mHeight = 0.0f;
        // 1 / width, 0 for a zero width.
        float mInverseWidth = 0.0f;
        float mSlope = 0.0f;
    };

    explicit FunctionTool(std::string name);
    ~FunctionTool() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    // When parameters changed: the scale (on a change of "Scale" or a pending hard reset) and the point and segment
    // tables. Returns true.
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    // The remapped value of a source value x (evaluated with x clamped to 0..1); 0 for an empty point list.
    float EvaluateCurve(float x) { return Evaluate(x); }

    const std::array<SToolPoint, NumPoints>& GetPointTable() const noexcept { return mPointTable; }
    const std::array<SToolSegment, kNumSegments>& GetSegmentTable() const noexcept { return mSegmentTable; }
    // The last active point index the tables were last built with.
    uint32_t GetLastActiveIndex() const noexcept { return mLastActiveIndex; }

private:
    void RefreshTables();

    uint32_t mLastActiveIndex = 2;
    std::array<SToolPoint, NumPoints> mPointTable{};
    std::array<SToolSegment, kNumSegments> mSegmentTable{};
};

extern template class FunctionTool<4, true>;

} // namespace Quorvel::dsp
