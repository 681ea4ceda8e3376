#include "tessaroprocessor/modulation/MidiRemapCurves.h"

#include "tessaroprocessor/core/Module.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <tuple>

namespace Quorvel::dsp
{

namespace
{

using Remap = MidiRemapCurves<6, true>;

// The curves in child order; the switches follow in the same order.
constexpr const char* kCurveNames[Remap::kNumCurves] = {"Modulation Wheel", "Keyboard Tracking", "Velocity",
                                                        "Release Velocity", "Aftertouch",        "MPE Slide"};
// The remap source served by the i-th child (and its switch).
constexpr uint32_t kSourceOfChild[Remap::kNumCurves] = {Remap::eSlotModulationWheel, Remap::eSlotKeyboardTracking,
                                                        Remap::eSlotVelocity,        Remap::eSlotReleaseVelocity,
                                                        Remap::eSlotAftertouch,      Remap::eSlotMpeSlide};
// The child that the k-th remap data parameter replaces ("MPE Slide" comes before "Aftertouch" there).
constexpr uint32_t kChildOfDataIndex[Remap::kNumCurves] = {0, 1, 2, 3, 5, 4};

constexpr uint32_t kBipolarParameter = 2;
constexpr uint32_t kKeyboardTrackingChild = 1;

std::string SwitchName(uint32_t child)
{
    return std::string(kCurveNames[child]) + "_Off/On";
}

std::vector<ModuleParam> CheckSwitchParams(std::vector<ModuleParam> params)
{
    if (params.size() != Remap::kNumCurves)
    {
        throw std::invalid_argument("MidiRemapCurves: six switch parameters expected.");
    }
    for (uint32_t i = 0; i < Remap::kNumCurves; ++i)
    {
        if (params[i].GetName() != SwitchName(i))
        {
            throw std::invalid_argument("MidiRemapCurves: unexpected switch parameter name.");
        }
    }
    return params;
}

} // namespace

Remap::MidiRemapCurves()
    : Base("", 0, 0, {}, std::make_tuple(std::string(kCurveNames[0])), std::make_tuple(std::string(kCurveNames[1])),
           std::make_tuple(std::string(kCurveNames[2])), std::make_tuple(std::string(kCurveNames[3])),
           std::make_tuple(std::string(kCurveNames[4])), std::make_tuple(std::string(kCurveNames[5])))
{
    std::vector<ModuleParam> switches;
    switches.reserve(kNumCurves);
    for (uint32_t i = 0; i < kNumCurves; ++i)
    {
        switches.emplace_back(SwitchName(i));
    }
    AddParameters(std::move(switches));
    SetUpCurves();
}

Remap::MidiRemapCurves(std::vector<ModuleParam> switchParams)
    : Base("", 0, 0, {}, std::make_tuple(std::string(kCurveNames[0])), std::make_tuple(std::string(kCurveNames[1])),
           std::make_tuple(std::string(kCurveNames[2])), std::make_tuple(std::string(kCurveNames[3])),
           std::make_tuple(std::string(kCurveNames[4])), std::make_tuple(std::string(kCurveNames[5])))
{
    AddParameters(CheckSwitchParams(std::move(switchParams)));
    SetUpCurves();
}

Remap::~MidiRemapCurves() = default;

void Remap::SetUpCurves()
{
    const std::array<Curve*, kNumCurves> children = {&GetChild<0>(), &GetChild<1>(), &GetChild<2>(),
                                                     &GetChild<3>(), &GetChild<4>(), &GetChild<5>()};
    for (uint32_t i = 0; i < kNumCurves; ++i)
    {
        const uint32_t source = kSourceOfChild[i];
        mCurves[source] = children[i];
        mSwitchIds[source] = kFirstSwitchId + i;
        mSlots[source] = {children[i], kFirstSwitchId + i};
    }
    // The keyboard curve runs from the lowest to the highest note through the middle: bipolar.
    children[kKeyboardTrackingChild]->SetParameterNormalized(kBipolarParameter, 1.0f);
}

void Remap::DoInit(float, uint32_t) {}

void Remap::DoReset(bool) {}

bool Remap::UpdateParameters(const ModuleBlock&)
{
    return true;
}

bool Remap::Process(const ModuleBlock& block)
{
    ForEachChild([&](Module& curve) { RunModuleBlock(curve, block); });
    return true;
}

bool Remap::IsSourceEnabled(uint32_t source) noexcept
{
    if (source >= kNumCurves)
    {
        return false;
    }
    return GetOwnParameter(mSwitchIds[source] - kFirstSwitchId).GetNormalizedValue() > 0.5f;
}

float Remap::EvaluateCurve(uint32_t source, float x)
{
    Curve* curve = GetCurve(source);
    if (curve == nullptr)
    {
        return x;
    }
    if (!IsSourceEnabled(source))
    {
        return 0.0f;
    }
    return curve->Evaluate(x);
}

float Remap::GetKeyboardInput(float note) const noexcept
{
    return std::clamp((note - mKeyCenter) * mKeyScale, -1.0f, 1.0f) * 0.5f + 0.5f;
}

bool Remap::SetCurveData(uint32_t dataIndex, const void* data, size_t size)
{
    if (dataIndex >= kNumCurves)
    {
        return false;
    }
    const uint32_t child = kChildOfDataIndex[dataIndex];
    return mCurves[kSourceOfChild[child]]->SetPointData(data, size);
}

} // namespace Quorvel::dsp
