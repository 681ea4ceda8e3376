#pragma once

// The modulation matrices: S sources routed to D destinations through S x D cells. Every cell (d, s) carries an
// amount, an on/off switch, a side-chain source with its amount (a second source that scales the cell's amount) and a
// remap stage (an exponential curve and a min/max window applied to the source value). Once per block the matrix
// re-evaluates every destination whose inputs may have changed and publishes, per destination, a marker (1.23456 when
// some cell routes to it, else 0) followed by its value: the offset added to the destination parameter's normalized
// value. A module receives a destination as an input channel addressing the value; the float before it is the marker.
//
// Parameters are the cells' fields, seven groups of S x D ids (cell index k = S x d + s, id = group x S x D + k):
// "_Amount", "_Activated", "_SideChain", "_SideChainAmount", "_RemapCurve", "_MinRange", "_MaxRange".
//
// Everything runs on the audio thread. Storage is allocated by the constructor and DoInit only.

#include "basictools/math/mapping/ValueMapping.h"
#include "tessaroprocessor/core/FastExp.h"
#include "tessaroprocessor/core/Module.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::dsp
{

namespace ModulationMatrixDetail
{

// The marker of a destination that at least one cell routes to; readers compare it for exact equality.
inline constexpr float kModulatedMarker = 1.23456f;
inline constexpr uint32_t kNumGroups = 7;
inline constexpr const char* kGroupSuffixes[kNumGroups] = {
    "_Amount", "_Activated", "_SideChain", "_SideChainAmount", "_RemapCurve", "_MinRange", "_MaxRange"};
// Mapping kinds of the value mappings.
inline constexpr uint32_t kMappingKindLinear = 1;
inline constexpr uint32_t kMappingKindBipolarExponential = 5;

// Appends the decimal text of `number` (no leading zeros) without allocating.
void AppendNumber(ParamNameBuffer& name, uint32_t number) noexcept;

// A curve value as stored: 0 when its magnitude is at most 0.001 (or it is not a number).
inline float ZeroSmallCurve(float curve) noexcept
{
    return !(std::fabs(curve) > 0.001f) ? 0.0f : curve;
}

} // namespace ModulationMatrixDetail

// The sources of the synth's matrix that change continuously and are re-evaluated every block: the three envelopes
// (0-2) and the six modulator slots (13-18).
struct ModulationPolicy
{
    static constexpr uint64_t kAlwaysEvaluatedSources = 0x7ull | (0x3Full << 13);
};

// The sub-processor's matrix evaluates only the sources it is told have changed.
struct SPModMatrixPolicy
{
    static constexpr uint64_t kAlwaysEvaluatedSources = 0;
};

// A set of D destinations: bit d of word d / 64.
template <uint32_t D>
class DestinationSet
{
public:
    static constexpr uint32_t kNumWords = (D + 63) / 64;

    static DestinationSet All() noexcept
    {
        DestinationSet set;
        set.mWords.fill(~uint64_t{0});
        if constexpr (D % 64 != 0)
        {
            set.mWords[kNumWords - 1] = (uint64_t{1} << (D % 64)) - 1;
        }
        return set;
    }

    void Set(uint32_t d) noexcept { mWords[d / 64] |= uint64_t{1} << (d % 64); }
    void Reset(uint32_t d) noexcept { mWords[d / 64] &= ~(uint64_t{1} << (d % 64)); }
    void Assign(uint32_t d, bool on) noexcept { on ? Set(d) : Reset(d); }
    bool Test(uint32_t d) const noexcept { return d < D && (mWords[d / 64] >> (d % 64) & 1u) != 0; }
    void Clear() noexcept { mWords.fill(0); }
    bool Any() const noexcept
    {
        return std::any_of(mWords.begin(), mWords.end(), [](uint64_t word) { return word != 0; });
    }
    uint32_t Count() const noexcept
    {
        uint32_t count = 0;
        for (const uint64_t word : mWords)
        {
            count += static_cast<uint32_t>(std::popcount(word));
        }
        return count;
    }
    DestinationSet& operator|=(const DestinationSet& other) noexcept
    {
        for (uint32_t w = 0; w < kNumWords; ++w)
        {
            mWords[w] |= other.mWords[w];
        }
        return *this;
    }
    // Calls visit(d) for every destination in the set, lowest first.
    template <typename Visitor>
    void ForEach(Visitor&& visit) const
    {
        for (uint32_t w = 0; w < kNumWords; ++w)
        {
            uint64_t word = mWords[w];
            while (word != 0)
            {
                visit(w * 64 + static_cast<uint32_t>(std::countr_zero(word)));
                word &= word - 1;
            }
        }
    }
    const std::array<uint64_t, kNumWords>& GetWords() const noexcept { return mWords; }

private:
    std::array<uint64_t, kNumWords> mWords{};
};

// The remap stage of a cell: curve c, its coefficient 1 / (e^c - 1), the window and its inverse width.
struct SRemapRecord
{
    float mCurve = 0.0f;
    float mCoefficient = 1.0f;
    float mMin = 0.0f;
    float mMax = 1.0f;
    float mInvWidth = 1.0f;
};

// Routing storage, parameters and bookkeeping of a matrix of S sources and D destinations; the evaluation is left to
// the derived form.
template <uint32_t S, uint32_t D, typename Policy>
class ModulationsBase : public Module
{
    static_assert(S >= 1 && S <= 63, "a source set is one 64-bit word with room for 'none'");
    static_assert(D >= 1);

public:
    // The matrix's curves are its own settings: a container does not remap its parameters.
    static constexpr bool kMapsParameters = false;
    static constexpr uint32_t kNumSources = S;
    static constexpr uint32_t kNumDestinations = D;
    static constexpr uint32_t kNumCells = S * D;
    static constexpr uint32_t kNumGroups = ModulationMatrixDetail::kNumGroups;
    static constexpr uint32_t kNumParameters = kNumGroups * kNumCells;
    static constexpr float kModulatedMarker = ModulationMatrixDetail::kModulatedMarker;
    static constexpr uint32_t kNoSideChain = S;
    static constexpr uint64_t kAllSources = (uint64_t{1} << S) - 1;
    static constexpr uint64_t kAlwaysEvaluatedSources = Policy::kAlwaysEvaluatedSources & kAllSources;

    using Destinations = DestinationSet<D>;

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

    explicit ModulationsBase(std::string name)
        : Module(std::move(name), 0, 0), mAmounts(kNumCells, 0.0f), mEffectiveAmounts(kNumCells, 0.0f),
          mSideChains(kNumCells, kNoSideChain), mSideChainAmounts(kNumCells, 0.0f), mSideChainUseCounts(kNumCells, 0),
          mRemap(kNumCells), mActivated(S, Destinations::All()), mRouted(S),
          mAmountMapping(MappingTools::PotardMappingType(ModulationMatrixDetail::kMappingKindLinear), -1, -1.0f, 1.0f,
                         1.0f, 0.5f),
          mSideChainAmountMapping(MappingTools::PotardMappingType(ModulationMatrixDetail::kMappingKindLinear), -1,
                                  -1.0f, 1.0f, 1.0f, 0.5f),
          mRemapCurveMapping(MappingTools::PotardMappingType(ModulationMatrixDetail::kMappingKindLinear), -1, -20.0f,
                             20.0f, 1.0f, 0.5f)
    {
    }

    // ---- Virtual operations of the matrix --------------------------------------------------------------------------

    // True when destination d's marker equals 1.23456.
    virtual bool IsDestinationModulated(uint32_t d) const noexcept = 0;
    // Called by Process with the set of changed sources, before they are evaluated.
    virtual void OnSourcesChanged(uint64_t /*changedSources*/) noexcept {}
    // "Src" and the one-based source number.
    virtual void AppendSourceName(ParamNameBuffer& name, uint32_t s) noexcept
    {
        name.Append("Src");
        ModulationMatrixDetail::AppendNumber(name, s + 1);
    }
    // "Dst" and the one-based destination number.
    virtual void AppendDestinationName(ParamNameBuffer& name, uint32_t d) noexcept
    {
        name.Append("Dst");
        ModulationMatrixDetail::AppendNumber(name, d + 1);
    }
    // Evaluates every destination in the set, lowest first, and writes its value.
    virtual void UpdateDestinations(const Destinations& destinations, uint32_t frames) noexcept = 0;
    // Writes the marker of every destination in the set from the union of all sources' routed sets.
    virtual void MarkModulatedDestinations(const Destinations& destinations) noexcept = 0;

    // ---- Cell setters (local cell index k = S x d + s) -------------------------------------------------------------

    // The amount, limited to -1..1 (a NaN counts as 0).
    void SetAmountParameter(uint32_t k, float amount) noexcept
    {
        if (k >= kNumCells)
        {
            return;
        }
        amount = LimitUnit(amount);
        if (mAmounts[k] == amount)
        {
            return;
        }
        mAmounts[k] = amount;
        ApplyEffectiveAmount(k, mActivated[k % S].Test(k / S) ? amount : 0.0f);
    }

    // The cell's switch; switched off, the cell keeps its amount but contributes nothing.
    void SetActivatedParameter(uint32_t k, bool on) noexcept
    {
        if (k >= kNumCells)
        {
            return;
        }
        const uint32_t d = k / S;
        Destinations& activated = mActivated[k % S];
        if (activated.Test(d) == on)
        {
            return;
        }
        activated.Assign(d, on);
        ApplyEffectiveAmount(k, on ? mAmounts[k] : 0.0f);
    }

    // The side-chain source: j = 0 for none, else source j - 1; j is limited to 0..S.
    void SetSideChainParameter(uint32_t k, int32_t j) noexcept
    {
        if (k >= kNumCells)
        {
            return;
        }
        const int32_t limited = std::clamp<int32_t>(j, 0, static_cast<int32_t>(S));
        const uint32_t source = limited == 0 ? kNoSideChain : static_cast<uint32_t>(limited - 1);
        const uint32_t old = mSideChains[k];
        if (old == source)
        {
            return;
        }
        const uint32_t d = k / S;
        mSideChains[k] = source;
        mPendingDestinations.Set(d);
        if (mEffectiveAmounts[k] != 0.0f && mSideChainAmounts[k] != 0.0f)
        {
            if (old != kNoSideChain)
            {
                ChangeUseCount(d, old, -1);
            }
            if (source != kNoSideChain)
            {
                ChangeUseCount(d, source, +1);
            }
        }
    }

    // The side-chain amount, limited to -1..1 (a NaN counts as 0).
    void SetSideChainAmountParameter(uint32_t k, float amount) noexcept
    {
        if (k >= kNumCells)
        {
            return;
        }
        amount = LimitUnit(amount);
        const float old = mSideChainAmounts[k];
        if (old == amount)
        {
            return;
        }
        const uint32_t d = k / S;
        mSideChainAmounts[k] = amount;
        mPendingDestinations.Set(d);
        const bool wasActive = old != 0.0f;
        const bool isActive = amount != 0.0f;
        if (wasActive != isActive && mEffectiveAmounts[k] != 0.0f && mSideChains[k] != kNoSideChain)
        {
            ChangeUseCount(d, mSideChains[k], isActive ? +1 : -1);
        }
    }

    // The remap curve (plain): stored as 0 when its magnitude is at most 0.001; a non-zero curve also gets its
    // coefficient 1 / (e^c - 1).
    void SetRemapCurveParameter(uint32_t k, float curve) noexcept
    {
        if (k >= kNumCells || mRemap[k].mCurve == curve)
        {
            return;
        }
        SRemapRecord& record = mRemap[k];
        record.mCurve = ModulationMatrixDetail::ZeroSmallCurve(curve);
        if (record.mCurve != 0.0f)
        {
            record.mCoefficient = 1.0f / (FastExp(record.mCurve) - 1.0f);
        }
        mPendingDestinations.Set(k / S);
    }

    // The window minimum (isMin) or maximum; a NaN counts as 0.
    void SetRangeParameter(uint32_t k, float value, bool isMin) noexcept
    {
        if (k >= kNumCells)
        {
            return;
        }
        if (std::isnan(value))
        {
            value = 0.0f;
        }
        SRemapRecord& record = mRemap[k];
        (isMin ? record.mMin : record.mMax) = value;
        record.mInvWidth = 1.0f / (record.mMax - record.mMin);
        mPendingDestinations.Set(k / S);
    }

    // ---- Cell state ----------------------------------------------------------------------------------------------

    SRemapRecord& GetRemapRecord(uint32_t k) noexcept { return mRemap[k]; }
    const SRemapRecord& GetRemapRecord(uint32_t k) const noexcept { return mRemap[k]; }
    float GetAmount(uint32_t k) const noexcept { return mAmounts[k]; }
    // The amount while the switch is on, else 0.
    float GetEffectiveAmount(uint32_t k) const noexcept { return mEffectiveAmounts[k]; }
    bool IsActivated(uint32_t k) const noexcept { return mActivated[k % S].Test(k / S); }
    // The side-chain source, S for none.
    uint32_t GetSideChainSource(uint32_t k) const noexcept { return mSideChains[k]; }
    float GetSideChainAmount(uint32_t k) const noexcept { return mSideChainAmounts[k]; }
    // How many active side chains of other cells of the same destination read this cell's source.
    int32_t GetSideChainUseCount(uint32_t k) const noexcept { return mSideChainUseCounts[k]; }
    // The destinations a change of source s can change.
    const Destinations& GetRoutedDestinations(uint32_t s) const noexcept { return mRouted[s]; }

    // ---- Sources and pending destinations -------------------------------------------------------------------------

    // The lowest source in the set (bits 0 to S-1), S when none.
    static uint32_t FirstActiveSource(uint64_t sources) noexcept
    {
        const uint64_t masked = sources & kAllSources;
        return masked == 0 ? S : static_cast<uint32_t>(std::countr_zero(masked));
    }

    void MarkSourceChanged(uint32_t s) noexcept
    {
        if (s < S)
        {
            mChangedSources |= uint64_t{1} << s;
        }
    }
    uint64_t GetChangedSources() const noexcept { return mChangedSources; }
    // Clears the changed bits of the given sources (after the caller evaluated them itself).
    void ClearChangedSources(uint64_t sources) noexcept { mChangedSources &= ~sources; }

    void MarkDestinationPending(uint32_t d) noexcept
    {
        if (d < D)
        {
            mPendingDestinations.Set(d);
        }
    }
    bool IsDestinationPending(uint32_t d) const noexcept { return mPendingDestinations.Test(d); }
    void ClearPendingDestinations() noexcept { mPendingDestinations.Clear(); }

    // Evaluates, ahead of the block's Process, the changed sources among `sources`: their destinations are updated
    // now and their changed bits cleared.
    void UpdateSources(uint64_t sources) noexcept
    {
        uint64_t due = mChangedSources & sources & kAllSources;
        if (due == 0)
        {
            return;
        }
        mChangedSources &= ~due;
        Destinations destinations;
        for (uint32_t s = FirstActiveSource(due); s < S; s = FirstActiveSource(due))
        {
            destinations |= mRouted[s];
            due &= due - 1;
        }
        UpdateDestinations(destinations, mLastFrameCount);
    }

    // ---- Value mappings --------------------------------------------------------------------------------------------

    // Replaces the remap-curve mapping (kind, flag, range, curve arguments) and re-applies the new range to the
    // stored curves. Throws for an unknown kind (construction time only).
    void SetRemapCurveMapping(uint32_t kind, bool inverted, float min, float max, float curve1, float curve2)
    {
        MappingTools::ValueMapping mapping(MappingTools::PotardMappingType(kind), -1, min, max, curve1, curve2);
        mapping.SetInverted(inverted);
        mRemapCurveMapping = mapping;
        mRemapCurveKind = kind;
        const float low = std::min(min, max);
        const float high = std::max(min, max);
        for (uint32_t k = 0; k < kNumCells; ++k)
        {
            const float curve = mRemap[k].mCurve;
            if (curve < low || curve > high)
            {
                SetRemapCurveParameter(k, std::clamp(curve, low, high));
            }
        }
    }
    const MappingTools::ValueMapping& GetRemapCurveMapping() const noexcept { return mRemapCurveMapping; }
    uint32_t GetRemapCurveKind() const noexcept { return mRemapCurveKind; }

    // ---- Module ----------------------------------------------------------------------------------------------------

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
            const float limited = value >= 0.0f ? std::min(value, 1.0f) : 0.0f;
            SetSideChainParameter(k, static_cast<int32_t>(limited * static_cast<float>(S + 1)));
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
            return IsActivated(k) ? 1.0f : 0.0f;
        case eGroupSideChain:
            return mSideChains[k] == kNoSideChain ? 0.0f
                                                  : static_cast<float>(mSideChains[k] + 1) / static_cast<float>(S);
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

    // Plain values through the group setters: the switch on above 0.5, the side chain truncated and limited to 0..S,
    // the curve zeroed by the 0.001 rule (not limited to the mapping's range), the window bounds as given.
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
            SetSideChainParameter(k, value >= 0.0f ? static_cast<int32_t>(std::min(value, static_cast<float>(S))) : 0);
            break;
        case eGroupSideChainAmount:
            SetSideChainAmountParameter(k, value);
            break;
        case eGroupRemapCurve:
            SetRemapCurveParameter(k, std::isnan(value) ? 0.0f : value);
            break;
        default:
            SetRangeParameter(k, value, id / kNumCells == eGroupMinRange);
            break;
        }
        return true;
    }

    // The stored plain value of a cell field (the side chain as 0 for none, s + 1 for source s); 0 outside the ids.
    float GetParameterValue(uint32_t id) const noexcept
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
            return IsActivated(k) ? 1.0f : 0.0f;
        case eGroupSideChain:
            return mSideChains[k] == kNoSideChain ? 0.0f : static_cast<float>(mSideChains[k] + 1);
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

    // "<module>_Dst<d + 1>_Src<s + 1><suffix>"; nothing for an id outside the groups.
    void GetParameterName(uint32_t id, ParamNameBuffer& name) override
    {
        if (id >= kNumParameters)
        {
            return;
        }
        const uint32_t k = id % kNumCells;
        AppendModulePrefix(name, mName);
        AppendDestinationName(name, k / S);
        name.Append("_");
        AppendSourceName(name, k % S);
        name.Append(ModulationMatrixDetail::kGroupSuffixes[id / kNumCells]);
    }

    uint32_t GetNumParameters() const override { return kNumParameters; }
    void DoReset(bool) override {}
    bool UpdateParameters(const ModuleBlock&) override { return true; }

    // The once-per-block evaluation: markers of the destinations whose cells changed, then every destination that a
    // changed source or a changed cell can have moved (all of them when the block length changed).
    bool Process(const ModuleBlock& block) override
    {
        if (mPendingDestinations.Any())
        {
            MarkModulatedDestinations(mPendingDestinations);
        }
        Destinations destinations = mPendingDestinations;
        uint64_t changed = mChangedSources & kAllSources;
        for (uint32_t s = FirstActiveSource(changed); s < S; s = FirstActiveSource(changed))
        {
            destinations |= mRouted[s];
            changed &= changed - 1;
        }
        OnSourcesChanged(mChangedSources);
        mChangedSources = kAlwaysEvaluatedSources;
        mPendingDestinations.Clear();
        if (block.mNumFrames != mLastFrameCount)
        {
            destinations = Destinations::All();
        }
        UpdateDestinations(destinations, block.mNumFrames);
        mLastFrameCount = block.mNumFrames;
        return true;
    }

protected:
    // True when some source's routed set holds destination d.
    bool IsRouted(uint32_t d) const noexcept
    {
        for (const Destinations& routed : mRouted)
        {
            if (routed.Test(d))
            {
                return true;
            }
        }
        return false;
    }

    static float LimitUnit(float value) noexcept { return std::isnan(value) ? 0.0f : std::clamp(value, -1.0f, 1.0f); }

    // routed(s, d): set when the cell's effective amount is non-zero, else exactly when its use count is.
    void UpdateRouted(uint32_t d, uint32_t s) noexcept
    {
        const uint32_t k = S * d + s;
        mRouted[s].Assign(d, mEffectiveAmounts[k] != 0.0f || mSideChainUseCounts[k] != 0);
    }

    void ChangeUseCount(uint32_t d, uint32_t source, int32_t delta) noexcept
    {
        mSideChainUseCounts[S * d + source] += delta;
        UpdateRouted(d, source);
    }

    // Stores the effective amount of cell k and keeps the routing and the side-chain use counts in step.
    void ApplyEffectiveAmount(uint32_t k, float effective) noexcept
    {
        const uint32_t d = k / S;
        const uint32_t s = k % S;
        const bool wasActive = mEffectiveAmounts[k] != 0.0f;
        mEffectiveAmounts[k] = effective;
        UpdateRouted(d, s);
        mPendingDestinations.Set(d);
        const bool isActive = effective != 0.0f;
        if (wasActive != isActive && mSideChains[k] != kNoSideChain && mSideChainAmounts[k] != 0.0f)
        {
            ChangeUseCount(d, mSideChains[k], isActive ? +1 : -1);
        }
    }

    std::vector<float> mAmounts;
    std::vector<float> mEffectiveAmounts;
    std::vector<uint32_t> mSideChains;
    std::vector<float> mSideChainAmounts;
    std::vector<int32_t> mSideChainUseCounts;
    std::vector<SRemapRecord> mRemap;
    // Per source: the switches of its cells, and the destinations a change of it can change.
    std::vector<Destinations> mActivated;
    std::vector<Destinations> mRouted;
    uint64_t mChangedSources = kAlwaysEvaluatedSources;
    Destinations mPendingDestinations;
    uint32_t mLastFrameCount = 0;
    MappingTools::ValueMapping mAmountMapping;
    MappingTools::ValueMapping mSideChainAmountMapping;
    MappingTools::ValueMapping mRemapCurveMapping;
    uint32_t mRemapCurveKind = ModulationMatrixDetail::kMappingKindLinear;
};

template <uint32_t S, uint32_t D, bool PerVoice, typename Policy>
class MonoModulations;

// The mono evaluation: one value per source and per destination.
template <uint32_t S, uint32_t D, typename Policy>
class MonoModulations<S, D, false, Policy> : public ModulationsBase<S, D, Policy>
{
public:
    using Base = ModulationsBase<S, D, Policy>;
    using typename Base::Destinations;

    // Builds the matrix with every cell switched on, amounts 0, no side chain and the identity remap, and initialises
    // it at once (44-sample blocks at 44.1 kHz).
    explicit MonoModulations(std::string name) : Base(std::move(name)) { this->Init(44100.0f, 44); }

    // Sizes the value tables (zeroed), then writes every marker and every destination.
    void DoInit(float, uint32_t) override
    {
        mValuesPerSlot = 1;
        mSourceValues.assign(static_cast<size_t>(S) * mValuesPerSlot, 0.0f);
        mDestinationValues.assign(static_cast<size_t>(mValuesPerSlot + 1) * (D + 1), 0.0f);
        for (uint32_t s = 0; s < S; ++s)
        {
            mSourcePointers[s] = mSourceValues.data() + static_cast<size_t>(s) * mValuesPerSlot;
        }
        const Destinations all = Destinations::All();
        MarkModulatedDestinations(all);
        UpdateDestinations(all, 0);
    }

    bool IsDestinationModulated(uint32_t d) const noexcept override
    {
        return d < D && !mDestinationValues.empty() &&
               mDestinationValues[static_cast<size_t>(mValuesPerSlot + 1) * d] == Base::kModulatedMarker;
    }

    void UpdateDestinations(const Destinations& destinations, uint32_t) noexcept override
    {
        if (mDestinationValues.empty())
        {
            return;
        }
        destinations.ForEach([this](uint32_t d)
                             { mDestinationValues[static_cast<size_t>(mValuesPerSlot + 1) * d + 1] = Evaluate(d); });
    }

    void MarkModulatedDestinations(const Destinations& destinations) noexcept override
    {
        if (mDestinationValues.empty())
        {
            return;
        }
        Destinations routed;
        for (const Destinations& source : this->mRouted)
        {
            routed |= source;
        }
        destinations.ForEach(
            [&](uint32_t d) {
                mDestinationValues[static_cast<size_t>(mValuesPerSlot + 1) * d] =
                    routed.Test(d) ? Base::kModulatedMarker : 0.0f;
            });
    }

    // The value of destination d computed from the current source values (nothing is stored).
    float Evaluate(uint32_t d) const noexcept
    {
        float sum = 0.0f;
        const uint32_t first = S * d;
        for (uint32_t s = 0; s < S; ++s)
        {
            const uint32_t k = first + s;
            float e = this->mEffectiveAmounts[k];
            if (e == 0.0f)
            {
                continue;
            }
            float x = mSourceValues[static_cast<size_t>(s) * mValuesPerSlot];
            const SRemapRecord& record = this->mRemap[k];
            if (record.mCurve != 0.0f || record.mMin != 0.0f || record.mMax != 1.0f)
            {
                float y;
                if (x <= record.mMin)
                {
                    y = 0.0f;
                }
                else if (x >= record.mMax)
                {
                    y = 1.0f;
                }
                else
                {
                    y = (x - record.mMin) * record.mInvWidth;
                }
                if (record.mCurve != 0.0f)
                {
                    y = (FastExp(record.mCurve * y) - 1.0f) * record.mCoefficient;
                }
                x = y;
            }
            const uint32_t j = this->mSideChains[k];
            const float b = this->mSideChainAmounts[k];
            if (j != Base::kNoSideChain && b != 0.0f)
            {
                const float v = b * mSourceValues[static_cast<size_t>(j) * mValuesPerSlot];
                e *= b > 0.0f ? (1.0f - b) + v : 1.0f + v;
            }
            sum += e * x;
        }
        return sum;
    }

    // Values per source and per destination slot (1: one value, not per voice).
    uint32_t GetValuesPerSlot() const noexcept { return mValuesPerSlot; }
    // Source s at s x n; the writer also marks the source changed.
    float* GetSourceValues() noexcept { return mSourceValues.empty() ? nullptr : mSourceValues.data(); }
    float* const* GetSourcePointers() noexcept { return mSourcePointers.data(); }
    // Destination d from d x (n + 1): its marker, then its value.
    float* GetDestinationValues() noexcept { return mDestinationValues.empty() ? nullptr : mDestinationValues.data(); }
    // Stores a source's value and marks it changed.
    void SetSourceValue(uint32_t s, float value) noexcept
    {
        if (s < S && !mSourceValues.empty())
        {
            mSourceValues[static_cast<size_t>(s) * mValuesPerSlot] = value;
            this->MarkSourceChanged(s);
        }
    }
    // The value of destination d (0 before DoInit).
    float GetDestinationValue(uint32_t d) const noexcept
    {
        return d < D && !mDestinationValues.empty()
                   ? mDestinationValues[static_cast<size_t>(mValuesPerSlot + 1) * d + 1]
                   : 0.0f;
    }

private:
    uint32_t mValuesPerSlot = 0;
    std::vector<float> mSourceValues;
    std::array<float*, S> mSourcePointers{};
    std::vector<float> mDestinationValues;
};

// The synth's matrix: 19 sources (envelopes, MIDI sources, macros, modulator slots) and 275 destinations, with a
// bipolar exponential remap-curve mapping. Module name "Modulations".
class ModulationsManager : public MonoModulations<19, 275, false, ModulationPolicy>
{
public:
    explicit ModulationsManager(std::string name = "Modulations");

    // The value computed for destination d; a destination past the last is logged as an error and reads 0.
    float GetDestinationFeedback(uint32_t d) const noexcept;
};

// The sub-processor's matrix: 7 sources and 405 destinations, linear remap curve. Module name "SPMods".
class SPModulations : public MonoModulations<7, 405, false, SPModMatrixPolicy>
{
public:
    explicit SPModulations(std::string name = "SPMods");
};

extern template class ModulationsBase<19, 275, ModulationPolicy>;
extern template class MonoModulations<19, 275, false, ModulationPolicy>;
extern template class ModulationsBase<7, 405, SPModMatrixPolicy>;
extern template class MonoModulations<7, 405, false, SPModMatrixPolicy>;

} // namespace Quorvel::dsp
