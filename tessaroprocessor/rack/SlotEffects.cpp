#include "tessaroprocessor/rack/SlotEffects.h"

#include "tessaroprocessor/core/ParamNameBuffer.h"
#include "tessaroprocessor/effects/LfoContainer.h"
#include "tessaroprocessor/platform/VectorOps.h"

#include <algorithm>

namespace Quorvel::engine
{

namespace
{

// Mapping kinds used by the slot settings.
constexpr uint32_t kLinear = 1;
constexpr uint32_t kExponential = 4;
constexpr uint32_t kBipolarExp = 5;
constexpr uint32_t kReverse = 13;

// The synced-rate tables (cycle lengths in bars) the slots give their LFOs.
const std::vector<float>& EightRates()
{
    static const std::vector<float> kRates{4.0f, 2.0f, 1.0f, 0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f};
    return kRates;
}

// Applies remaps and value writes to one module, finding its parameters by name.
template <typename M>
class Adjuster
{
public:
    explicit Adjuster(M& module) : mModule(module), mFinder(module) {}

    uint32_t Id(std::string_view path) { return mFinder.Find(path); }
    void Remap(std::string_view path, uint32_t kind, float min, float max, float curve)
    {
        const uint32_t id = Id(path);
        if (id != ParameterFinder::kNotFound)
        {
            mModule.SetParameterMapping(id, kind, false, min, max, curve, 0.5f);
        }
    }
    void Plain(std::string_view path, float value)
    {
        const uint32_t id = Id(path);
        if (id != ParameterFinder::kNotFound)
        {
            mModule.SetParameterValue(id, value);
        }
    }
    void Normalized(std::string_view path, float value)
    {
        const uint32_t id = Id(path);
        if (id != ParameterFinder::kNotFound)
        {
            mModule.SetParameterNormalized(id, value);
        }
    }
    uint32_t Misses() const noexcept { return mFinder.GetMisses(); }

private:
    M& mModule;
    ParameterFinder mFinder;
};

} // namespace

// ---- Parameter finder
// -------------------------------------------------------------------------------------------------

ParameterFinder::ParameterFinder(dsp::Module& module)
{
    const uint32_t count = module.GetNumParameters();
    mNames.reserve(count);
    for (uint32_t id = 0; id < count; ++id)
    {
        dsp::FixedParamNameBuffer<256> name;
        module.GetParameterName(id, name);
        mNames.emplace_back(name.GetView());
    }
    mPrefix = module.GetName().empty() ? std::string() : module.GetName() + "_";
}

uint32_t ParameterFinder::Find(std::string_view path)
{
    // The module's own parameter of that name first, then any child parameter ending with it.
    for (uint32_t id = 0; id < mNames.size(); ++id)
    {
        const std::string& name = mNames[id];
        if (name.size() == mPrefix.size() + path.size() && name.starts_with(mPrefix) && name.ends_with(path))
        {
            return id;
        }
    }
    for (uint32_t id = 0; id < mNames.size(); ++id)
    {
        const std::string& name = mNames[id];
        if (name.size() > path.size() && name.ends_with(path) && name[name.size() - path.size() - 1] == '_')
        {
            return id;
        }
    }
    ++mMisses;
    return kNotFound;
}

// ---- Slot settings
// ----------------------------------------------------------------------------------------------------

namespace SlotSettings
{

uint32_t Apply(dsp::Reverb& effect)
{
    Adjuster a(effect);
    a.Remap("Predelay", kExponential, 0.0f, 0.2f, 3.0f);
    a.Remap("LPBandWith", kExponential, 100.0f, 20000.0f, 6.0f);
    a.Remap("HPBandWith", kExponential, 30.0f, 10000.0f, 6.0f);
    a.Remap("E_Size", kLinear, 0.1f, 1.5f, 1.0f);
    a.Remap("Decay", kLinear, 0.0f, 0.925f, 1.0f);
    a.Remap("Wet", kBipolarExp, 0.0f, 1.0f, -3.0f);
    a.Plain("E_Excursion", 0.45f);
    return a.Misses();
}

uint32_t Apply(dsp::Delay& effect)
{
    Adjuster a(effect);
    a.Remap("DelayTimeMs", kExponential, 2.0f, 2000.0f, 3.0f);
    a.Remap("HPFreq", kExponential, 20.0f, 10000.0f, 6.0f);
    a.Remap("LPFreq", kExponential, 250.0f, 20000.0f, 6.0f);
    a.Remap("StereoWidth", kLinear, 0.0f, 0.2f, 1.0f);
    a.Plain("VibratoMaxAmount", 15.0f);
    return a.Misses();
}

uint32_t Apply(dsp::SpaceEchoLite& effect)
{
    Adjuster a(effect);
    a.Plain("ConfInGainCompensated", -24.3f);
    return a.Misses();
}

uint32_t Apply(dsp::OctaverDelay& effect)
{
    Adjuster a(effect);
    a.Remap("DelayTimeMs", kExponential, 2.0f, 2000.0f, 3.0f);
    a.Remap("PitchShiftDelay1_DelayTimeMs", kExponential, 2.0f, 2000.0f, 3.0f);
    a.Remap("PitchShiftDelay2_DelayTimeMs", kExponential, 2.0f, 2000.0f, 3.0f);
    return a.Misses();
}

uint32_t Apply(dsp::Chorus& effect)
{
    Adjuster a(effect);
    a.Remap("Delay", kLinear, 0.6f, 20.0f, 1.0f);
    a.Remap("Depth", kLinear, 0.0f, 10.0f, 1.0f);
    a.Remap("Freq", kExponential, 0.1f, 5.0f, 1.0f);
    a.Remap("Feedback", kLinear, 0.0f, 0.9f, 1.0f);
    a.Remap("LPFfc", kLinear, 20.0f, 20000.0f, 1.0f);
    const uint32_t voices = a.Id("Voices");
    if (voices != ParameterFinder::kNotFound)
    {
        effect.SetParameterMapping(voices, kLinear, false, 0.0f, 1.0f, 1.0f, 0.5f);
        dsp::SingleChildContainer<dsp::LFO>::MakeDiscrete(effect.GetParameter(voices), 3, 1.0f, 1.0f);
    }
    a.Normalized("LPFOn", 1.0f);
    a.Normalized("HPFOn", 0.0f);
    a.Plain("LPFfc", 10000.0f);
    return a.Misses();
}

uint32_t Apply(dsp::Juno6Chorus& effect)
{
    Adjuster a(effect);
    a.Normalized("WetMixKnobOn", 1.0f);
    a.Plain("ModeSelector", 3.0f);
    effect.GetLfo().SetSyncedRates(EightRates(), {});
    const uint32_t rateSync = a.Id("RateSync");
    if (rateSync != ParameterFinder::kNotFound)
    {
        effect.SetParameterDiscrete(rateSync, 8, 0.0f, 1.0f);
    }
    return a.Misses();
}

uint32_t Apply(dsp::Flanger& effect)
{
    Adjuster a(effect);
    a.Remap("MinDelay", kLinear, 0.001f, 10.0f, 1.0f);
    a.Remap("DepthFlanger", kLinear, 0.0f, 10.0f, 1.0f);
    a.Remap("Feedback", kExponential, 0.0f, 0.99f, -1.0f);
    a.Remap("Freq", kExponential, 0.005f, 10.0f, 3.0f);
    a.Remap("LPFfc", kExponential, 1000.0f, 20000.0f, 4.0f);
    a.Remap("HPFfc", kExponential, 30.0f, 800.0f, 4.0f);
    a.Normalized("LPFOn", 1.0f);
    a.Normalized("HPFOn", 1.0f);
    return a.Misses();
}

uint32_t Apply(dsp::Phaser& effect)
{
    Adjuster a(effect);
    a.Remap("Freq", kExponential, 30.0f, 15000.0f, 6.0f);
    a.Remap("Feedback", kLinear, 0.0f, 0.99f, 1.0f);
    a.Remap("LFOAmount", kExponential, 0.0f, 1.0f, 2.6f);
    a.Remap("Stereo", kLinear, 0.0f, 180.0f, 1.0f);
    a.Remap("LFO_RateUnSynced", kExponential, 0.05f, 10.0f, 6.0f);
    effect.GetLfo().SetSyncedRates(EightRates(), {});
    return a.Misses();
}

uint32_t Apply(dsp::Compressor& effect)
{
    Adjuster a(effect);
    a.Remap("Threshold", kLinear, -60.0f, 0.0f, 1.0f);
    a.Remap("Ratio", kExponential, 1.0f, 100.0f, 9.0f);
    a.Remap("Attack", kExponential, 0.01f, 1000.0f, 10.0f);
    a.Remap("Release", kExponential, 1.0f, 2000.0f, 3.0f);
    a.Remap("OutputGain", kBipolarExp, -36.0f, 36.0f, 2.0f);
    return a.Misses();
}

uint32_t Apply(dsp::MultibandCompressor& effect)
{
    Adjuster a(effect);
    a.Plain("RMS", 1.0f);
    a.Plain("ConfInGainCompensated", -13.5f);
    return a.Misses();
}

uint32_t Apply(Processor::BitCrusherFX& effect)
{
    // The crusher's parameters come first in the effect, so a name search finds them before the filters'.
    Adjuster a(effect);
    a.Remap("Bitdepth", kReverse, 1.5f, 16.0f, 1.0f);
    a.Remap("Downsample", kExponential, 1.0f, 80.0f, 3.0f);
    a.Plain("InGainCompensated", -6.0f);
    a.Plain("ConfDownSample", 0.0f);
    a.Plain("ConfAliasing", 0.0f);
    a.Plain("ConfScale", 1.0f);
    a.Remap("Jitter", kExponential, 0.0f, 100.0f, 4.0f);
    a.Remap("Scale", kExponential, 0.1f, 255.0f, 6.0f);
    a.Plain("Frequency", 44100.0f);
    a.Plain("JitterMode", 1.0f);
    effect.SetParameterNormalized(0, 1.0f);
    a.Normalized("HP_ConfBypassOnOpen", 1.0f);
    a.Normalized("LP_ConfBypassOnOpen", 1.0f);
    a.Plain("HP_ConfGainCompensationOn", 0.0f);
    a.Plain("LP_ConfGainCompensationOn", 0.0f);
    return a.Misses();
}

uint32_t Apply(dsp::MultiModeFilterPresetHexaloomFX& effect)
{
    Adjuster a(effect);
    a.Remap("Freq", kExponential, 20.0f, 20000.0f, 6.0f);
    a.Remap("CombFreq", kExponential, 20.0f, 2000.0f, 6.0f);
    a.Remap("Q", kExponential, 0.5f, 15.0f, 5.0f);
    const uint32_t slope = a.Id("Slope");
    if (slope != ParameterFinder::kNotFound)
    {
        effect.SetParameterMapping(slope, kLinear, false, 0.0f, 1.0f, 1.0f, 0.5f);
        if (slope >= effect.GetNumChildParameters())
        {
            dsp::SingleChildContainer<dsp::LFO>::MakeDiscrete(
                effect.GetOwnParameter(slope - effect.GetNumChildParameters()), 3, 12.0f, 12.0f);
        }
    }
    return a.Misses();
}

uint32_t Apply(dsp::ParamEq<5>& effect)
{
    Adjuster a(effect);
    a.Plain("Mode1", 3.0f);
    a.Plain("Mode2", 4.0f);
    a.Plain("Mode3", 4.0f);
    a.Plain("Mode4", 4.0f);
    a.Plain("Mode5", 5.0f);
    a.Remap("Cutoff1", kExponential, 50.0f, 500.0f, 6.0f);
    a.Remap("Gain1", kLinear, -15.0f, 15.0f, 1.0f);
    a.Remap("Q1", kLinear, 0.1f, 2.0f, 1.0f);
    a.Remap("Cutoff5", kExponential, 1000.0f, 10000.0f, 6.0f);
    a.Remap("Gain5", kLinear, -15.0f, 15.0f, 1.0f);
    a.Remap("Q5", kLinear, 0.1f, 2.0f, 1.0f);
    a.Normalized("Stereo", 1.0f);
    for (const char* band : {"2", "3", "4"})
    {
        const std::string b(band);
        a.Remap("Cutoff" + b, kExponential, 40.0f, 20000.0f, 6.0f);
        a.Remap("Gain" + b, kLinear, -15.0f, 15.0f, 1.0f);
        a.Remap("Q" + b, kExponential, 0.1f, 15.0f, 5.0f);
        a.Normalized("On" + b, 1.0f);
    }
    a.Normalized("On1", 1.0f);
    a.Normalized("On5", 1.0f);
    return a.Misses();
}

uint32_t Apply(dsp::StereoPan& effect)
{
    Adjuster a(effect);
    a.Remap("RateUnSynced", kExponential, 0.1f, 20.0f, 6.0f);
    return a.Misses();
}

uint32_t Apply(Processor::DistoContainer<Processor::DistoDefaultFilterModes>& effect)
{
    Adjuster a(effect);
    a.Plain("__InGainCompensated", -18.0f);
    a.Normalized("ConfUpsamp", 0.0f);
    a.Normalized("ConfAntiAl", 1.0f);
    return a.Misses();
}

uint32_t Apply(dsp::FlangerBelLite& effect)
{
    // The nine default synced rates (8 bars down to 1/32), one step of "AutoRateSync" each.
    static const std::vector<float> kRates{8.0f, 4.0f, 2.0f, 1.0f, 0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f};
    effect.GetLfo().SetSyncedRates(kRates, {});
    effect.SetParameterDiscrete(dsp::FlangerBelLite::eAutoRateSync, static_cast<uint32_t>(kRates.size()), 0.0f, 1.0f);
    return 0;
}

uint32_t Apply(dsp::TranceGate& effect)
{
    // The gate's constructor makes both settings already; a slot repeats the re-declaration of the step rate.
    effect.GetPhaseGenerator().RedeclareRateSyncedType();
    return 0;
}

} // namespace SlotSettings

// ---- Modulation routes
// ------------------------------------------------------------------------------------------------

namespace
{

constexpr uint8_t M = 0;
constexpr uint8_t kNull = 9;
constexpr uint8_t X(uint8_t k)
{
    return static_cast<uint8_t>(1 + k);
}

SSlotRouteRow Row(std::initializer_list<SSlotRoute> routes)
{
    SSlotRouteRow row;
    for (const SSlotRoute& route : routes)
    {
        if (row.mCount < kMaxSlotRoutes)
        {
            row.mRoutes[row.mCount++] = route;
        }
    }
    return row;
}

} // namespace

const std::array<SSlotRouteRow, kNumSlotEffectKinds>& GetSlotRouteTable() noexcept
{
    static const std::array<SSlotRouteRow, kNumSlotEffectKinds> kTable{
        Row({}),
        Row({{3, M}, {6, X(0)}, {7, X(1)}, {9, X(2)}, {8, X(3)}, {5, X(4)}, {4, X(5)}, {11, X(6)}}),
        Row({{12, M}, {13, X(0)}, {14, X(1)}, {17, X(2)}, {15, X(3)}, {16, X(4)}, {18, X(5)}, {19, kNull}}),
        Row({{20, M}, {21, X(0)}, {23, X(1)}, {25, X(2)}, {24, X(3)}, {22, X(4)}}),
        Row({{28, M}, {29, X(0)}, {30, X(1)}, {33, X(2)}, {35, X(3)}, {31, X(4)}, {32, X(5)}, {34, X(6)}, {36, X(7)}}),
        Row({{37, M}, {39, X(0)}, {38, X(1)}}),
        Row({{44, M}, {45, X(0)}}),
        Row({{48, M}, {49, X(0)}, {50, X(1)}}),
        Row({{57, M}, {58, X(0)}, {59, X(1)}, {60, X(2)}}),
        Row({{63, M}, {66, X(0)}, {64, X(1)}, {65, X(2)}}),
        Row({{70, M}, {72, X(0)}, {71, X(1)}, {73, X(2)}, {74, X(3)}, {75, X(4)}, {76, X(5)}, {77, X(6)}}),
        Row({{88, M}, {79, X(0)}, {80, X(1)}, {81, X(2)}, {83, X(3)}, {86, X(4)}, {87, X(5)}}),
        Row({{89, M}, {90, X(0)}, {91, X(1)}}),
        Row({{92, M}, {93, X(0)}, {94, X(1)}, {95, X(2)}, {96, X(3)}, {97, X(4)}}),
        Row({{111, M}, {110, X(0)}, {112, X(1)}, {113, X(2)}}),
        Row({{114, M}, {115, X(0)}, {116, X(1)}, {117, X(2)}, {118, X(3)}, {119, X(4)}}),
        Row({{120, M}, {121, X(0)}}),
        Row({{125, M}, {128, X(0)}, {126, X(1)}, {127, X(2)}, {129, X(3)}, {130, X(4)}}),
        Row({{131, M}, {132, X(0)}, {133, X(1)}, {134, X(2)}}),
        Row({{135, M}, {136, X(0)}, {137, X(1)}, {138, X(2)}, {142, X(3)}, {143, X(4)}, {141, X(5)}, {145, X(6)}}),
        Row({{146, M}, {147, X(0)}, {148, X(1)}, {149, X(2)}, {150, X(3)}, {151, X(4)}, {152, X(5)}}),
    };
    return kTable;
}

const std::array<uint16_t, kNumSlotEffectKinds>& GetSubSlotInputStarts() noexcept
{
    static constexpr std::array<uint16_t, kNumSlotEffectKinds> kStarts{2,  3,  12, 20,  28,  37,  44,  48,  57,  63, 70,
                                                                       78, 89, 92, 110, 114, 120, 125, 131, 135, 146};
    return kStarts;
}

} // namespace Quorvel::engine
