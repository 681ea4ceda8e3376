#pragma once

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <public.sdk/source/vst/vstbus.h>
#include <public.sdk/source/vst/vsteditcontroller.h>

namespace Quorvel::WrapperLib
{

// The component's state operations under names of their own. The edit controller has operations of the same
// signature, and the two states are not the same: a host restores both, one after the other.
class ComponentStateFace : public Steinberg::Vst::IComponent
{
public:
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) SMTG_OVERRIDE
    {
        return ReadComponentState(state);
    }
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) SMTG_OVERRIDE
    {
        return WriteComponentState(state);
    }
    virtual Steinberg::tresult ReadComponentState(Steinberg::IBStream* state) = 0;
    virtual Steinberg::tresult WriteComponentState(Steinberg::IBStream* state) = 0;
};

// The edit controller's state operations under names of their own (see ComponentStateFace).
class ControllerStateFace : public Steinberg::Vst::EditControllerEx1
{
public:
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) SMTG_OVERRIDE
    {
        return ReadControllerState(state);
    }
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) SMTG_OVERRIDE
    {
        return WriteControllerState(state);
    }
    virtual Steinberg::tresult ReadControllerState(Steinberg::IBStream* state) = 0;
    virtual Steinberg::tresult WriteControllerState(Steinberg::IBStream* state) = 0;
};

// One object that is at once the VST3 component, its audio processor and its edit controller. It keeps the bus lists
// and the processing set-up; the derived class renders and keeps the state. The whole state is the component's: the
// controller's state is empty, so that a host that saves and restores both applies the state once.
class SingleComponentEffect : public ControllerStateFace,
                              public ComponentStateFace,
                              public Steinberg::Vst::IAudioProcessor,
                              public Steinberg::Vst::IProcessContextRequirements
{
public:
    // getState and setState called on the object itself are the component's.
    using ComponentStateFace::getState;
    using ComponentStateFace::setState;

    SingleComponentEffect();
    ~SingleComponentEffect() override;

    // --- IPluginBase (shared by the component and the edit controller) ---------------------------------------------
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API terminate() SMTG_OVERRIDE;

    // --- IComponent -------------------------------------------------------------------------------------------------
    Steinberg::tresult PLUGIN_API getControllerClassId(Steinberg::TUID classId) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API setIoMode(Steinberg::Vst::IoMode mode) SMTG_OVERRIDE;
    Steinberg::int32 PLUGIN_API getBusCount(Steinberg::Vst::MediaType type,
                                            Steinberg::Vst::BusDirection dir) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API getBusInfo(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                             Steinberg::int32 index, Steinberg::Vst::BusInfo& info) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API getRoutingInfo(Steinberg::Vst::RoutingInfo& inInfo,
                                                 Steinberg::Vst::RoutingInfo& outInfo) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API activateBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                              Steinberg::int32 index, Steinberg::TBool state) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) SMTG_OVERRIDE;
    // No state of its own (the derived class keeps it).
    Steinberg::tresult ReadComponentState(Steinberg::IBStream* state) override;
    Steinberg::tresult WriteComponentState(Steinberg::IBStream* state) override;
    // The controller's state: nothing is written, and what a host hands back is not applied (the component's state
    // holds everything; a state of an earlier version carried the whole state twice).
    Steinberg::tresult ReadControllerState(Steinberg::IBStream* state) override;
    Steinberg::tresult WriteControllerState(Steinberg::IBStream* state) override;

    // --- IAudioProcessor --------------------------------------------------------------------------------------------
    Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs,
                                                     Steinberg::int32 numIns,
                                                     Steinberg::Vst::SpeakerArrangement* outputs,
                                                     Steinberg::int32 numOuts) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API getBusArrangement(Steinberg::Vst::BusDirection dir, Steinberg::int32 index,
                                                    Steinberg::Vst::SpeakerArrangement& arr) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API canProcessSampleSize(Steinberg::int32 symbolicSampleSize) SMTG_OVERRIDE;
    Steinberg::uint32 PLUGIN_API getLatencySamples() SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API setProcessing(Steinberg::TBool state) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) SMTG_OVERRIDE;
    Steinberg::uint32 PLUGIN_API getTailSamples() SMTG_OVERRIDE;

    // --- IProcessContextRequirements --------------------------------------------------------------------------------
    Steinberg::uint32 PLUGIN_API getProcessContextRequirements() SMTG_OVERRIDE;

    // --- FUnknown ---------------------------------------------------------------------------------------------------
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) SMTG_OVERRIDE;
    Steinberg::uint32 PLUGIN_API addRef() SMTG_OVERRIDE { return EditControllerEx1::addRef(); }
    Steinberg::uint32 PLUGIN_API release() SMTG_OVERRIDE { return EditControllerEx1::release(); }

    const Steinberg::Vst::ProcessSetup& GetProcessSetup() const { return mProcessSetup; }

protected:
    Steinberg::Vst::AudioBus* AddAudioInput(const Steinberg::Vst::TChar* name, Steinberg::Vst::SpeakerArrangement arr,
                                            Steinberg::Vst::BusType type = Steinberg::Vst::kMain,
                                            Steinberg::int32 flags = Steinberg::Vst::BusInfo::kDefaultActive);
    Steinberg::Vst::AudioBus* AddAudioOutput(const Steinberg::Vst::TChar* name, Steinberg::Vst::SpeakerArrangement arr,
                                             Steinberg::Vst::BusType type = Steinberg::Vst::kMain,
                                             Steinberg::int32 flags = Steinberg::Vst::BusInfo::kDefaultActive);
    Steinberg::Vst::EventBus* AddEventInput(const Steinberg::Vst::TChar* name, Steinberg::int32 channels = 16,
                                            Steinberg::Vst::BusType type = Steinberg::Vst::kMain,
                                            Steinberg::int32 flags = Steinberg::Vst::BusInfo::kDefaultActive);
    Steinberg::Vst::EventBus* AddEventOutput(const Steinberg::Vst::TChar* name, Steinberg::int32 channels = 16,
                                             Steinberg::Vst::BusType type = Steinberg::Vst::kMain,
                                             Steinberg::int32 flags = Steinberg::Vst::BusInfo::kDefaultActive);
    // Empties every bus list.
    void RemoveAllBusses();
    Steinberg::Vst::BusList* GetBusList(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir);

    Steinberg::Vst::BusList mAudioInputs;
    Steinberg::Vst::BusList mAudioOutputs;
    Steinberg::Vst::BusList mEventInputs;
    Steinberg::Vst::BusList mEventOutputs;
    Steinberg::Vst::ProcessSetup mProcessSetup{};
};

} // namespace Quorvel::WrapperLib
