#pragma once

#include "wrapperlib/src/VST3/Vst2Abi.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstevents.h>

#include <memory>
#include <string>
#include <vector>

namespace Quorvel::WrapperLib
{

class NKSHostNotifier;
class Vst2EventList;

// Drives a VST3 instrument from a VST2 host: owns the VST2 effect record, answers the host's opcodes and runs the
// instrument's process on the host's buffers.
class Vst2Wrapper
{
public:
    // Creates the wrapper around a new instance of the class; null when the class cannot be created or initialised.
    static Vst2Wrapper* Create(Steinberg::IPluginFactory* factory, const Steinberg::TUID classId, int32_t uniqueId,
                               Vst2HostCallback hostCallback);
    ~Vst2Wrapper();
    Vst2Wrapper(const Vst2Wrapper&) = delete;
    Vst2Wrapper& operator=(const Vst2Wrapper&) = delete;

    AEffect* GetEffect() { return &mEffect; }
    static Vst2Wrapper* FromEffect(AEffect* effect);

    intptr_t Dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
    void SetParameter(int32_t index, float value);
    float GetParameter(int32_t index);
    void ProcessReplacing(float** inputs, float** outputs, int32_t frames);

    // The label of a parameter: its unit text, "semi" for a semitone unit in an NKS-capable host, cut to the label
    // length.
    std::string GetParamLabel(int32_t index) const;
    intptr_t CanDo(const char* text) const;
    bool HasEditor() const { return mHasEditor; }
    NKSHostNotifier* GetNKSLink() const { return mNKS; }

private:
    Vst2Wrapper(Vst2HostCallback hostCallback, int32_t uniqueId);
    bool Init(Steinberg::IPluginFactory* factory, const Steinberg::TUID classId);
    void CreateEditor();
    intptr_t HostCanDo(const char* text) const;
    bool GetParamInfo(int32_t index, Steinberg::Vst::ParameterInfo& info) const;
    void SetActive(bool active);

    AEffect mEffect{};
    Vst2HostCallback mHostCallback = nullptr;
    Steinberg::Vst::IComponent* mComponent = nullptr;
    Steinberg::Vst::IAudioProcessor* mProcessor = nullptr;
    Steinberg::Vst::IEditController* mController = nullptr;
    NKSHostNotifier* mNKS = nullptr;
    bool mHasEditor = false;
    bool mActive = false;
    bool mProcessing = false;
    bool mIsInstrument = false;
    double mSampleRate = 44100.0;
    int32_t mBlockSize = 1024;
    int32_t mCurrentProgram = 0;
    std::string mName;
    std::string mVendor;
    std::string mVersion;
    std::unique_ptr<Vst2EventList> mEvents;
};

} // namespace Quorvel::WrapperLib
