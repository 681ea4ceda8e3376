#pragma once

#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <array>
#include <cstdint>

namespace Quorvel::WrapperLib
{

// The parameter changes of the coming VST2 block, as a VST3 host hands them to the processor: the MIDI controllers
// the host sent (through the controller's MIDI mapping) and the values it set from the audio thread. Fixed capacity
// and no allocation: filled and read on the audio thread only; what does not fit is dropped and counted.
class Vst2BlockChanges : public Steinberg::Vst::IParameterChanges
{
public:
    static constexpr int32_t kMaxParameters = 128;
    static constexpr int32_t kMaxPoints = 64;

    class Queue : public Steinberg::Vst::IParamValueQueue
    {
    public:
        Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) SMTG_OVERRIDE;
        Steinberg::uint32 PLUGIN_API addRef() SMTG_OVERRIDE { return 1; }
        Steinberg::uint32 PLUGIN_API release() SMTG_OVERRIDE { return 1; }
        Steinberg::Vst::ParamID PLUGIN_API getParameterId() SMTG_OVERRIDE { return mId; }
        Steinberg::int32 PLUGIN_API getPointCount() SMTG_OVERRIDE { return mCount; }
        Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                               Steinberg::Vst::ParamValue& value) SMTG_OVERRIDE;
        // Points stay in sample order: a point at an earlier offset than the last one takes the last one's offset.
        Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value,
                                               Steinberg::int32& index) SMTG_OVERRIDE;

        Steinberg::Vst::ParamID mId = 0;
        Steinberg::int32 mCount = 0;
        std::array<Steinberg::int32, kMaxPoints> mOffsets{};
        std::array<Steinberg::Vst::ParamValue, kMaxPoints> mValues{};
    };

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) SMTG_OVERRIDE;
    Steinberg::uint32 PLUGIN_API addRef() SMTG_OVERRIDE { return 1; }
    Steinberg::uint32 PLUGIN_API release() SMTG_OVERRIDE { return 1; }
    Steinberg::int32 PLUGIN_API getParameterCount() SMTG_OVERRIDE { return mCount; }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) SMTG_OVERRIDE;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id,
                                                                  Steinberg::int32& index) SMTG_OVERRIDE;

    // Adds one point; false (and counted) when the block is full.
    bool Add(Steinberg::Vst::ParamID id, int32_t sampleOffset, double value);
    void Clear() { mCount = 0; }
    uint64_t GetDroppedCount() const { return mDropped; }

private:
    std::array<Queue, kMaxParameters> mQueues;
    Steinberg::int32 mCount = 0;
    uint64_t mDropped = 0;
};

} // namespace Quorvel::WrapperLib
