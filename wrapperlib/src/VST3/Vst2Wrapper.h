#pragma once

#include "wrapperlib/src/QuorvelProcessor/SpscRing.h"
#include "wrapperlib/src/VST3/Vst2Abi.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Quorvel::WrapperLib
{

class NKSHostNotifier;
class Vst2BlockChanges;
class Vst2ControllerFeed;
class Vst2EventList;
class Vst2HostLink;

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
    // From the audio thread (the thread that processes), the value joins the next block's parameter changes and
    // reaches the controller through its message thread: nothing waits. From any other thread it goes to the
    // controller at once.
    void SetParameter(int32_t index, float value);
    float GetParameter(int32_t index);
    void ProcessReplacing(float** inputs, float** outputs, int32_t frames);
    // Message thread: hands the controller what the audio thread set or received since the last call.
    void FeedController();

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
    bool IsAudioThread() const { return std::this_thread::get_id() == mAudioThread.load(std::memory_order_relaxed); }
    // Audio thread: the host's MIDI events of the coming block.
    void ReceiveEvents(const VstEvents* events);
    // Audio thread: a MIDI controller (a control number, pitch bend or pressure) through the MIDI mapping, as a VST3
    // host hands it over: a change of the block and a value for the controller's MIDI paths.
    void ReceiveController(int32_t channel, Steinberg::Vst::CtrlNumber control, double value, int32_t offset);
    // Audio thread: a value for the controller, delivered by its message thread.
    void QueueForController(Steinberg::Vst::ParamID id, int32_t index, float value);
    // Audio thread: the host's transport and time into the block's process context.
    void ReadTimeInfo();
    void UpdateLatency();
    // Not on the audio thread: reads the controller's MIDI mapping into the table the audio thread uses.
    void RefreshControllerMap();

    struct SControllerEdit
    {
        Steinberg::Vst::ParamID mId = 0;
        int32_t mIndex = -1;
        float mValue = 0.0f;
    };

    AEffect mEffect{};
    Vst2HostCallback mHostCallback = nullptr;
    Steinberg::Vst::IComponent* mComponent = nullptr;
    Steinberg::Vst::IAudioProcessor* mProcessor = nullptr;
    Steinberg::Vst::IEditController* mController = nullptr;
    Steinberg::Vst::IMidiMapping* mMidiMapping = nullptr;
    NKSHostNotifier* mNKS = nullptr;
    bool mHasEditor = false;
    bool mActive = false;
    bool mProcessing = false;
    bool mIsInstrument = false;
    double mSampleRate = 44100.0;
    int32_t mBlockSize = 1024;
    std::string mName;
    std::string mVendor;
    std::string mVersion;
    std::unique_ptr<Vst2EventList> mEvents;
    std::unique_ptr<Vst2BlockChanges> mChanges;
    std::unique_ptr<Vst2HostLink> mHostLink;
    std::unique_ptr<Vst2ControllerFeed> mFeed;
    // The program change parameter of each MIDI channel (-1: none).
    std::array<int64_t, 16> mProgramChangeIds{};
    // The chunk handed to the host stays valid until this instance's next chunk request.
    std::vector<char> mChunk;
    Steinberg::Vst::ProcessContext mContext{};
    std::atomic<std::thread::id> mAudioThread{};
    SpscRing<SControllerEdit, 2048> mControllerEdits;
    // The parameter of each MIDI channel's controller (channel * kControllerCount + control; -1: none), read from the
    // MIDI mapping outside the audio thread.
    static constexpr int32_t kControllerCount = Steinberg::Vst::kCountCtrlNumber;
    std::unique_ptr<std::atomic<int64_t>[]> mControllerMap;
    // Per parameter index: a value set from the audio thread that the controller has not taken yet (NaN: none).
    std::unique_ptr<std::atomic<float>[]> mPendingValues;
};

} // namespace Quorvel::WrapperLib
