#pragma once

// Stand-in for the synthesizer's modulation matrix (19 sources x 275 destinations). The real matrix replaces it in
// SynthChildren.h.
//
// It keeps every cell's seven parameters with the matrix's id layout (seven groups of S x D cells, cell index
// S x destination + source), their normalized conversions, names and plain values, the set of destinations whose
// cells changed, and the source and destination value tables (one value per slot). It does not evaluate the
// routings: every destination value stays 0 and every marker 0.

#include "basictools/math/mapping/ValueMapping.h"
#include "tessaroprocessor/core/FastExp.h"
#include "tessaroprocessor/core/standins/StandInModule.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::dsp::standins
{

template <uint32_t S, uint32_t D>
class ModulationMatrixStandIn : public Module
{
public:
    static constexpr uint32_t kNumSources = S;
    static constexpr uint32_t kNumDestinations = D;
    static constexpr uint32_t kNumCells = S * D;
    static constexpr uint32_t kNumGroups = 7;
    static constexpr uint32_t kNumParameters = kNumGroups * kNumCells;
    // The marker of a destination that at least one routing targets.
    static constexpr float kModulatedMarker = 1.23456f;

    enum EGroup : uint32_t
    {
        eGroupAmount = 0,
        eGroupActivated = 1,
        eGroupSideChain = 2,
        eGroupSideChainAmount = 3,
        eGroupRemapCurve = 4,
        eGroupMinRange = 5,
        eGroupMaxRange = 6,
    };

    // The remap stage of a cell: curve, its coefficient 1 / (e^curve - 1), the window and its inverse width.
    struct SRemapRecord
    {
        float mCurve = 0.0f;
        float mCoefficient = 1.0f;
        float mMin = 0.0f;
        float mMax = 1.0f;
        float mInvWidth = 1.0f;
    };

    explicit ModulationMatrixStandIn(std::string name = "Modulations")
        : Module(std::move(name), 0, 0), mAmounts(kNumCells, 0.0f), mActivated(kNumCells, 1), mSideChains(kNumCells, S),
          mSideChainAmounts(kNumCells, 0.0f), mRemap(kNumCells),
          mAmountMapping(MappingTools::PotardMappingType(1), -1, -1.0f, 1.0f, 1.0f, 0.5f),
          mSideChainAmountMapping(MappingTools::PotardMappingType(1), -1, -1.0f, 1.0f, 1.0f, 0.5f),
          mRemapCurveMapping(MappingTools::PotardMappingType(1), -1, -20.0f, 20.0f, 1.0f, 0.5f)
    {
    }

    // ---- Cell setters (local cell index k = S x destination + source) -------------------------------------------

    void SetAmountParameter(uint32_t k, float amount) noexcept
    {
        if (k < kNumCells && mAmounts[k] != amount)
        {
            mAmounts[k] = amount;
            MarkDestinationPending(k / S);
        }
    }
    void SetActivatedParameter(uint32_t k, bool on) noexcept
    {
        if (k < kNumCells && (mActivated[k] != 0) != on)
        {
            mActivated[k] = on ? 1 : 0;
            MarkDestinationPending(k / S);
        }
    }
    // j = 0 for none, else source j - 1; limited to 0..S.
    void SetSideChainParameter(uint32_t k, int32_t j) noexcept
    {
        if (k >= kNumCells)
        {
            return;
        }
        const int32_t limited = std::clamp<int32_t>(j, 0, static_cast<int32_t>(S));
        const uint32_t source = limited == 0 ? S : static_cast<uint32_t>(limited - 1);
        if (mSideChains[k] != source)
        {
            mSideChains[k] = source;
            MarkDestinationPending(k / S);
        }
    }
    void SetSideChainAmountParameter(uint32_t k, float amount) noexcept
    {
        if (k < kNumCells && mSideChainAmounts[k] != amount)
        {
            mSideChainAmounts[k] = amount;
            MarkDestinationPending(k / S);
        }
    }
    // The remap curve: stored as 0 when its magnitude is at most 0.001; a non-zero curve also updates the
    // coefficient.
    void SetRemapCurveParameter(uint32_t k, float curve) noexcept
    {
        if (k >= kNumCells || mRemap[k].mCurve == curve)
        {
            return;
        }
        SRemapRecord& record = mRemap[k];
        record.mCurve = std::fabs(curve) <= 0.001f ? 0.0f : curve;
        if (record.mCurve != 0.0f)
        {
            record.mCoefficient = 1.0f / (FastExp(record.mCurve) - 1.0f);
        }
        MarkDestinationPending(k / S);
    }
    // The window minimum (isMin) or maximum.
    void SetRangeParameter(uint32_t k, float value, bool isMin) noexcept
    {
        if (k >= kNumCells)
        {
            return;
        }
        SRemapRecord& record = mRemap[k];
        (isMin ? record.mMin : record.mMax) = value;
        record.mInvWidth = 1.0f / (record.mMax - record.mMin);
        MarkDestinationPending(k / S);
    }

    SRemapRecord& GetRemapRecord(uint32_t k) noexcept { return mRemap[k]; }
    float GetAmount(uint32_t k) const noexcept { return mAmounts[k]; }
    bool IsActivated(uint32_t k) const noexcept { return mActivated[k] != 0; }
    // The side-chain source, S for none.
    uint32_t GetSideChainSource(uint32_t k) const noexcept { return mSideChains[k]; }
    float GetSideChainAmount(uint32_t k) const noexcept { return mSideChainAmounts[k]; }

    // ---- Destinations whose cells changed since the last evaluation ----------------------------------------------

    void MarkDestinationPending(uint32_t d) noexcept
    {
        if (d < D)
        {
            mPendingDestinations[d / 64] |= uint64_t{1} << (d % 64);
        }
    }
    bool IsDestinationPending(uint32_t d) const noexcept
    {
        return d < D && (mPendingDestinations[d / 64] & (uint64_t{1} << (d % 64))) != 0;
    }
    void ClearPendingDestinations() noexcept { mPendingDestinations.fill(0); }

    // ---- Source and destination values ----------------------------------------------------------------------------

    // Values per source and per destination slot (1 after DoInit).
    uint32_t GetValuesPerSlot() const noexcept { return mValuesPerSlot; }
    // Source s at s x n.
    float* GetSourceValues() noexcept { return mSourceValues.data(); }
    // Destination d from d x (n + 1): its marker, then its value(s).
    float* GetDestinationValues() noexcept { return mDestinationValues.data(); }
    void MarkSourceChanged(uint32_t s) noexcept
    {
        if (s < S)
        {
            mChangedSources |= uint64_t{1} << s;
        }
    }
    uint64_t GetChangedSources() const noexcept { return mChangedSources; }

    // Replaces the remap-curve mapping (range and curve); throws for an unknown kind.
    void SetRemapCurveMapping(uint32_t kind, bool inverted, float min, float max, float curve1, float curve2)
    {
        MappingTools::ValueMapping mapping(MappingTools::PotardMappingType(kind), -1, min, max, curve1, curve2);
        mapping.SetInverted(inverted);
        mRemapCurveMapping = mapping;
        mRemapCurveKind = kind;
    }
    const MappingTools::ValueMapping& GetRemapCurveMapping() const noexcept { return mRemapCurveMapping; }
    uint32_t GetRemapCurveKind() const noexcept { return mRemapCurveKind; }

    // ---- Module --------------------------------------------------------------------------------------------------

    bool SetParameterNormalized(uint32_t id, float value) override
    {
        if (id >= kNumParameters)
        {
            return true;
        }
        const uint32_t k = id % kNumCells;
        switch (id / kNumCells)
        {
        case eGroupAmount:
            SetAmountParameter(k, mAmountMapping.NormalizedToMapped(value));
            break;
        case eGroupActivated:
            SetActivatedParameter(k, value > 0.5f);
            break;
        case eGroupSideChain:
        {
            const float scaled = std::clamp(value, 0.0f, 1.0f) * static_cast<float>(S + 1);
            SetSideChainParameter(k, static_cast<int32_t>(scaled));
            break;
        }
        case eGroupSideChainAmount:
            SetSideChainAmountParameter(k, mSideChainAmountMapping.NormalizedToMapped(value));
            break;
        case eGroupRemapCurve:
            SetRemapCurveParameter(k, mRemapCurveMapping.NormalizedToMapped(value));
            break;
        default:
            SetRangeParameter(k, value, id / kNumCells == eGroupMinRange);
            break;
        }
        return true;
    }

    float GetParameterNormalized(uint32_t id) override
    {
        if (id >= kNumParameters)
        {
            return 0.0f;
        }
        const uint32_t k = id % kNumCells;
        switch (id / kNumCells)
        {
        case eGroupAmount:
            return mAmountMapping.MappedToNormalized(mAmounts[k]);
        case eGroupActivated:
            return mActivated[k] != 0 ? 1.0f : 0.0f;
        case eGroupSideChain:
            return mSideChains[k] == S ? 0.0f : static_cast<float>(mSideChains[k] + 1) / static_cast<float>(S);
        case eGroupSideChainAmount:
            return mSideChainAmountMapping.MappedToNormalized(mSideChainAmounts[k]);
        case eGroupRemapCurve:
            return mRemapCurveMapping.MappedToNormalized(mRemap[k].mCurve);
        case eGroupMinRange:
            return mRemap[k].mMin;
        default:
            return mRemap[k].mMax;
        }
    }

    // The plain value of a cell field, as stored.
    float GetParameterValue(uint32_t id)
    {
        if (id >= kNumParameters)
        {
            return 0.0f;
        }
        const uint32_t k = id % kNumCells;
        switch (id / kNumCells)
        {
        case eGroupAmount:
            return mAmounts[k];
        case eGroupActivated:
            return mActivated[k] != 0 ? 1.0f : 0.0f;
        case eGroupSideChain:
            return mSideChains[k] == S ? 0.0f : static_cast<float>(mSideChains[k] + 1);
        case eGroupSideChainAmount:
            return mSideChainAmounts[k];
        case eGroupRemapCurve:
            return mRemap[k].mCurve;
        case eGroupMinRange:
            return mRemap[k].mMin;
        default:
            return mRemap[k].mMax;
        }
    }

    // Plain values through the group setters (the switch on above 0.5, the side chain truncated).
    bool SetParameterValue(uint32_t id, float value) override
    {
        if (id >= kNumParameters)
        {
            return true;
        }
        const uint32_t k = id % kNumCells;
        switch (id / kNumCells)
        {
        case eGroupAmount:
            SetAmountParameter(k, value);
            break;
        case eGroupActivated:
            SetActivatedParameter(k, value > 0.5f);
            break;
        case eGroupSideChain:
            SetSideChainParameter(k,
                                  std::isfinite(value) ? static_cast<int32_t>(std::clamp(value, 0.0f, float(S))) : 0);
            break;
        case eGroupSideChainAmount:
            SetSideChainAmountParameter(k, value);
            break;
        case eGroupRemapCurve:
            SetRemapCurveParameter(k, value);
            break;
        default:
            SetRangeParameter(k, value, id / kNumCells == eGroupMinRange);
            break;
        }
        return true;
    }

    // Modulations_Dst<d + 1>_Src<s + 1> and the group's suffix.
    void GetParameterName(uint32_t id, ParamNameBuffer& name) override
    {
        static constexpr const char* kSuffixes[kNumGroups] = {
            "_Amount", "_Activated", "_SideChain", "_SideChainAmount", "_RemapCurve", "_MinRange", "_MaxRange"};
        if (id >= kNumParameters)
        {
            return;
        }
        const uint32_t k = id % kNumCells;
        AppendModulePrefix(name, mName);
        name.Append("Dst");
        name.Append(std::to_string(k / S + 1));
        name.Append("_Src");
        name.Append(std::to_string(k % S + 1));
        name.Append(kSuffixes[id / kNumCells]);
    }

    uint32_t GetNumParameters() const override { return kNumParameters; }

    void DoInit(float sampleRate, uint32_t maxBlockSize) override
    {
        mTrace.mInitSequence = NextTraceSequence();
        ++mTrace.mInitCount;
        mTrace.mSampleRate = sampleRate;
        mTrace.mMaxBlockSize = maxBlockSize;
        mValuesPerSlot = 1;
        mSourceValues.assign(static_cast<size_t>(S) * mValuesPerSlot, 0.0f);
        mDestinationValues.assign(static_cast<size_t>(mValuesPerSlot + 1) * (D + 1), 0.0f);
    }
    void DoReset(bool) override { ++mTrace.mResetCount; }
    bool UpdateParameters(const ModuleBlock&) override { return true; }
    bool Process(const ModuleBlock&) override
    {
        ClearPendingDestinations();
        mChangedSources = 0;
        return true;
    }
    void Finalize() override
    {
        mTrace.mFinalizeSequence = NextTraceSequence();
        ++mTrace.mFinalizeCount;
    }

    const STrace& GetTrace() const noexcept { return mTrace; }

private:
    std::vector<float> mAmounts;
    std::vector<uint8_t> mActivated;
    std::vector<uint32_t> mSideChains;
    std::vector<float> mSideChainAmounts;
    std::vector<SRemapRecord> mRemap;
    std::array<uint64_t, (D + 63) / 64> mPendingDestinations{};
    uint64_t mChangedSources = 0;
    uint32_t mValuesPerSlot = 0;
    std::vector<float> mSourceValues;
    std::vector<float> mDestinationValues;
    MappingTools::ValueMapping mAmountMapping;
    MappingTools::ValueMapping mSideChainAmountMapping;
    MappingTools::ValueMapping mRemapCurveMapping;
    uint32_t mRemapCurveKind = 1;
    STrace mTrace;
};

} // namespace Quorvel::dsp::standins
