#include "wrapperlib/src/VST3/Vst2Wrapper.h"

#include "wrapperlib/src/VST3/BaseController.h"
#include "wrapperlib/src/VST3/CallbackGuard.h"
#include "wrapperlib/src/VST3/JuceGuiLayer.h"
#include "wrapperlib/src/VST3/Vst2BlockChanges.h"
#include "wrapperlib/src/VST3/Vst2HostLink.h"

#include <juce_events/juce_events.h>

#include <pluginterfaces/base/ustring.h>
#include <pluginterfaces/gui/iplugview.h>
#include <public.sdk/source/common/memorystream.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <unordered_map>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace Quorvel::WrapperLib
{

// Hands the controller, on its message thread, the values the audio thread set or received.
class Vst2ControllerFeed : public juce::Timer
{
public:
    explicit Vst2ControllerFeed(Vst2Wrapper& wrapper) : mWrapper(wrapper) {}
    void timerCallback() override
    {
        RunGuardedCallback("parameters", "Vst2ControllerFeed::timerCallback", [this] { mWrapper.FeedController(); });
    }

private:
    Vst2Wrapper& mWrapper;
};

// The host's MIDI events of the coming block as a VST3 event list (notes and poly pressure; no allocation while
// processing).
class Vst2EventList : public IEventList
{
public:
    Vst2EventList() { mEvents.reserve(kCapacity); }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) SMTG_OVERRIDE
    {
        if (FUnknownPrivate::iidEqual(iid, IEventList::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid))
        {
            *obj = static_cast<IEventList*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() SMTG_OVERRIDE { return 1; }
    uint32 PLUGIN_API release() SMTG_OVERRIDE { return 1; }
    int32 PLUGIN_API getEventCount() SMTG_OVERRIDE { return static_cast<int32>(mEvents.size()); }
    tresult PLUGIN_API getEvent(int32 index, Event& e) SMTG_OVERRIDE
    {
        if (index < 0 || index >= getEventCount())
        {
            return kResultFalse;
        }
        e = mEvents[static_cast<size_t>(index)];
        return kResultOk;
    }
    tresult PLUGIN_API addEvent(Event& e) SMTG_OVERRIDE
    {
        if (mEvents.size() >= kCapacity)
        {
            return kResultFalse;
        }
        mEvents.push_back(e);
        return kResultOk;
    }
    void Clear() { mEvents.clear(); }

private:
    static constexpr size_t kCapacity = 1024;
    std::vector<Event> mEvents;
};

namespace
{
void CopyText(void* destination, const std::string& text, size_t capacity)
{
    if (destination == nullptr || capacity == 0)
    {
        return;
    }
    const size_t length = std::min(text.size(), capacity - 1);
    std::memcpy(destination, text.data(), length);
    static_cast<char*>(destination)[length] = '\0';
}

std::string ToUtf8(const TChar* text)
{
    std::string result;
    for (; text != nullptr && *text != 0; ++text)
    {
        result += *text < 0x80 ? static_cast<char>(*text) : '?';
    }
    return result;
}

bool ContainsNoCase(const std::string& text, const std::string& word)
{
    const auto it = std::search(
        text.begin(), text.end(), word.begin(), word.end(),
        [](char a, char b)
        { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
    return it != text.end();
}

bool EqualsNoCase(const char* a, const char* b)
{
    return strcasecmp(a, b) == 0;
}

// "major.minor.patch" as the VST2 version number 0xMMmmpp.
int32_t VersionNumber(const std::string& version)
{
    int major = 0;
    int minor = 0;
    int patch = 0;
    std::sscanf(version.c_str(), "%d.%d.%d", &major, &minor, &patch);
    return (std::clamp(major, 0, 127) << 16) | (std::clamp(minor, 0, 255) << 8) | std::clamp(patch, 0, 255);
}

constexpr float kNoPendingValue = std::numeric_limits<float>::quiet_NaN();

intptr_t DispatcherEntry(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    Vst2Wrapper* wrapper = Vst2Wrapper::FromEffect(effect);
    if (wrapper == nullptr)
    {
        return 0;
    }
    if (opcode == Vst2::effClose)
    {
        delete wrapper;
        return 1;
    }
    return wrapper->Dispatch(opcode, index, value, ptr, opt);
}

void SetParameterEntry(AEffect* effect, int32_t index, float value)
{
    if (Vst2Wrapper* wrapper = Vst2Wrapper::FromEffect(effect); wrapper != nullptr)
    {
        wrapper->SetParameter(index, value);
    }
}

float GetParameterEntry(AEffect* effect, int32_t index)
{
    Vst2Wrapper* wrapper = Vst2Wrapper::FromEffect(effect);
    return wrapper != nullptr ? wrapper->GetParameter(index) : 0.0f;
}

void ProcessReplacingEntry(AEffect* effect, float** inputs, float** outputs, int32_t frames)
{
    if (Vst2Wrapper* wrapper = Vst2Wrapper::FromEffect(effect); wrapper != nullptr)
    {
        wrapper->ProcessReplacing(inputs, outputs, frames);
    }
}

void ProcessEntry(AEffect* effect, float** inputs, float** outputs, int32_t frames)
{
    ProcessReplacingEntry(effect, inputs, outputs, frames);
}
} // namespace

Vst2Wrapper::Vst2Wrapper(Vst2HostCallback hostCallback, int32_t uniqueId)
    : mHostCallback(hostCallback), mEvents(std::make_unique<Vst2EventList>()),
      mChanges(std::make_unique<Vst2BlockChanges>())
{
    mProgramChangeIds.fill(-1);
    mEffect.magic = Vst2::kEffectMagic;
    mEffect.dispatcher = &DispatcherEntry;
    mEffect.process = &ProcessEntry;
    mEffect.setParameter = &SetParameterEntry;
    mEffect.getParameter = &GetParameterEntry;
    mEffect.processReplacing = &ProcessReplacingEntry;
    mEffect.ioRatio = 1.0f;
    mEffect.object = this;
    mEffect.uniqueID = uniqueId;
    mEffect.version = 1;
    mEffect.flags = Vst2::effFlagsCanReplacing | Vst2::effFlagsProgramChunks;
}

Vst2Wrapper* Vst2Wrapper::FromEffect(AEffect* effect)
{
    return effect != nullptr ? static_cast<Vst2Wrapper*>(effect->object) : nullptr;
}

Vst2Wrapper* Vst2Wrapper::Create(IPluginFactory* factory, const TUID classId, int32_t uniqueId,
                                 Vst2HostCallback hostCallback)
{
    if (factory == nullptr)
    {
        return nullptr;
    }
    auto* wrapper = new Vst2Wrapper(hostCallback, uniqueId);
    if (!wrapper->Init(factory, classId))
    {
        delete wrapper;
        return nullptr;
    }
    return wrapper;
}

bool Vst2Wrapper::Init(IPluginFactory* factory, const TUID classId)
{
    void* object = nullptr;
    if (factory->createInstance(classId, IComponent::iid, &object) != kResultOk || object == nullptr)
    {
        return false;
    }
    mComponent = static_cast<IComponent*>(object);
    if (mComponent->initialize(nullptr) != kResultOk)
    {
        return false;
    }
    if (mComponent->queryInterface(IAudioProcessor::iid, &object) == kResultOk)
    {
        mProcessor = static_cast<IAudioProcessor*>(object);
    }
    if (mComponent->queryInterface(IEditController::iid, &object) == kResultOk)
    {
        mController = static_cast<IEditController*>(object);
    }
    if (mProcessor == nullptr || mController == nullptr)
    {
        return false;
    }

    // The class information: an instrument is announced to the host as a synthesizer.
    PFactoryInfo factoryInfo;
    factory->getFactoryInfo(&factoryInfo);
    mVendor = factoryInfo.vendor;
    FUnknownPtr<IPluginFactory2> factory2(factory);
    for (int32 i = 0; factory2 && i < factory->countClasses(); ++i)
    {
        PClassInfo2 info;
        if (factory2->getClassInfo2(i, &info) == kResultOk && std::memcmp(info.cid, classId, sizeof(TUID)) == 0)
        {
            mName = info.name;
            mVersion = info.version;
            mIsInstrument = std::strstr(info.subCategories, "Instrument") != nullptr;
            if (info.vendor[0] != 0)
            {
                mVendor = info.vendor;
            }
        }
    }
    if (mIsInstrument)
    {
        mEffect.flags |= Vst2::effFlagsIsSynth;
    }
    mEffect.version = VersionNumber(mVersion);

    // Buses: the main audio buses give the channel counts.
    auto channels = [this](BusDirection dir)
    {
        BusInfo info{};
        return mComponent->getBusCount(kAudio, dir) > 0 && mComponent->getBusInfo(kAudio, dir, 0, info) == kResultOk
                   ? info.channelCount
                   : 0;
    };
    mEffect.numInputs = channels(kInput);
    mEffect.numOutputs = channels(kOutput);
    mEffect.numParams = mController->getParameterCount();
    // The instrument has no host-side program bank: its sounds are presets, chosen in the browser or by MIDI
    // program changes. The host sees the one program it plays.
    mEffect.numPrograms = 1;
    UpdateLatency();

    // Parameter indexes for the host link, the program change parameters (one per MIDI channel, in order) and the
    // values set from the audio thread.
    std::unordered_map<ParamID, int32_t> indexes;
    size_t programChannel = 0;
    for (int32 i = 0; i < mEffect.numParams; ++i)
    {
        ParameterInfo info{};
        if (mController->getParameterInfo(i, info) != kResultOk)
        {
            continue;
        }
        indexes.emplace(info.id, i);
        if ((info.flags & ParameterInfo::kIsProgramChange) != 0 && programChannel < mProgramChangeIds.size())
        {
            mProgramChangeIds[programChannel++] = info.id;
        }
    }
    mPendingValues = std::make_unique<std::atomic<float>[]>(static_cast<size_t>(std::max(mEffect.numParams, 1)));
    for (int32 i = 0; i < std::max(mEffect.numParams, 1); ++i)
    {
        mPendingValues[static_cast<size_t>(i)].store(kNoPendingValue);
    }
    if (mController->queryInterface(IMidiMapping::iid, &object) == kResultOk)
    {
        mMidiMapping = static_cast<IMidiMapping*>(object);
    }
    mHostLink = std::make_unique<Vst2HostLink>(&mEffect, mHostCallback, [this] { UpdateLatency(); });
    mHostLink->SetParameterIndexes(std::move(indexes));
    mController->setComponentHandler(mHostLink.get());

    // The NKS link: the controller learns the effect and the host callback.
    if (auto* baseController = dynamic_cast<BaseController*>(mController); baseController != nullptr)
    {
        mNKS = &baseController->GetNKSHostNotifier();
        mNKS->SetVst2Link(&mEffect, mHostCallback);
    }
    CreateEditor();
    mFeed = std::make_unique<Vst2ControllerFeed>(*this);
    mFeed->startTimer(20);
    return true;
}

void Vst2Wrapper::UpdateLatency()
{
    mEffect.initialDelay = static_cast<int32_t>(mProcessor->getLatencySamples());
}

void Vst2Wrapper::CreateEditor()
{
    // A host that sees the editor flag opens a window: announce it only when the controller has a view to show.
    IPlugView* view = mController->createView(ViewType::kEditor);
    if (view == nullptr)
    {
        return;
    }
    view->release();
    mHasEditor = true;
    mEffect.flags |= Vst2::effFlagsHasEditor;
}

Vst2Wrapper::~Vst2Wrapper()
{
    if (mFeed != nullptr)
    {
        // Under the message manager lock no timer callback runs beside us.
        const ScopedHostCallLock hostCall;
        mFeed->stopTimer();
        mFeed.reset();
    }
    if (mController != nullptr && mHostLink != nullptr)
    {
        mController->setComponentHandler(nullptr);
    }
    if (mComponent != nullptr)
    {
        SetActive(false);
        mComponent->terminate();
    }
    if (mMidiMapping != nullptr)
    {
        mMidiMapping->release();
    }
    if (mNKS != nullptr)
    {
        mNKS->SetVst2Link(nullptr, nullptr);
    }
    if (mController != nullptr)
    {
        mController->release();
    }
    if (mProcessor != nullptr)
    {
        mProcessor->release();
    }
    if (mComponent != nullptr)
    {
        mComponent->release();
    }
}

intptr_t Vst2Wrapper::HostCanDo(const char* text) const
{
    if (mHostCallback == nullptr)
    {
        return 0;
    }
    return mHostCallback(const_cast<AEffect*>(&mEffect), Vst2::audioMasterCanDo, 0, 0, const_cast<char*>(text), 0.0f);
}

bool Vst2Wrapper::GetParamInfo(int32_t index, ParameterInfo& info) const
{
    return index >= 0 && index < mEffect.numParams && mController->getParameterInfo(index, info) == kResultOk;
}

std::string Vst2Wrapper::GetParamLabel(int32_t index) const
{
    ParameterInfo info{};
    if (!GetParamInfo(index, info))
    {
        return {};
    }
    std::string units = ToUtf8(info.units);
    if (mNKS != nullptr && ContainsNoCase(units, "semitone"))
    {
        bool nksHost = mNKS->GetVst3HostObject() != nullptr;
        if (!nksHost && mNKS->GetEffect() != nullptr && mHasEditor)
        {
            nksHost = HostCanDo("NIMKPIVendorSpecificCallbacks") > 0;
        }
        if (nksHost)
        {
            units = "semi";
        }
    }
    return units.substr(0, Vst2::kVstMaxLabelLen - 1);
}

intptr_t Vst2Wrapper::CanDo(const char* text) const
{
    if (text == nullptr)
    {
        return 0;
    }
    if (EqualsNoCase(text, "sendVstEvents") || EqualsNoCase(text, "receiveVstEvents"))
    {
        return -1;
    }
    if (EqualsNoCase(text, "sendVstMidiEvent"))
    {
        return mComponent->getBusCount(kEvent, kOutput) > 0 ? 1 : -1;
    }
    if (EqualsNoCase(text, "receiveVstMidiEvent"))
    {
        return mComponent->getBusCount(kEvent, kInput) > 0 ? 1 : -1;
    }
    if (EqualsNoCase(text, "receiveVstTimeInfo"))
    {
        return 1;
    }
    if (EqualsNoCase(text, "offline") || EqualsNoCase(text, "midiProgramNames") || EqualsNoCase(text, "bypass"))
    {
        return 0;
    }
    if (std::strcmp(text, "NKSCallbacks") == 0 && mNKS != nullptr)
    {
        return 1;
    }
    return 0;
}

void Vst2Wrapper::SetActive(bool active)
{
    if (active == mActive)
    {
        return;
    }
    if (active)
    {
        ProcessSetup setup{kRealtime, kSample32, mBlockSize, mSampleRate};
        mProcessor->setupProcessing(setup);
        mComponent->setActive(true);
        mProcessing = mProcessor->setProcessing(true) == kResultOk;
    }
    else
    {
        if (mProcessing)
        {
            mProcessor->setProcessing(false);
            mProcessing = false;
        }
        mComponent->setActive(false);
    }
    mActive = active;
}

intptr_t Vst2Wrapper::Dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    switch (opcode)
    {
    case Vst2::effOpen:
        return 0;
    case Vst2::effSetProgram:
        return 0;
    case Vst2::effGetProgram:
        return 0;
    case Vst2::effGetProgramName:
        CopyText(ptr, "Default", Vst2::kVstMaxProgNameLen);
        return 1;
    case Vst2::effGetProgramNameIndexed:
        if (index != 0)
        {
            return 0;
        }
        CopyText(ptr, "Default", Vst2::kVstMaxProgNameLen);
        return 1;
    case Vst2::effGetParamLabel:
        CopyText(ptr, GetParamLabel(index), Vst2::kVstMaxLabelLen);
        return 0;
    case Vst2::effGetParamDisplay:
    {
        ParameterInfo info{};
        String128 text{};
        if (GetParamInfo(index, info))
        {
            mController->getParamStringByValue(info.id, mController->getParamNormalized(info.id), text);
        }
        CopyText(ptr, ToUtf8(text), Vst2::kVstMaxParamStrLen);
        return 0;
    }
    case Vst2::effGetParamName:
    {
        ParameterInfo info{};
        CopyText(ptr, GetParamInfo(index, info) ? ToUtf8(info.title) : std::string(), Vst2::kVstMaxParamStrLen);
        return 0;
    }
    case Vst2::effSetSampleRate:
        mSampleRate = opt;
        return 0;
    case Vst2::effSetBlockSize:
        mBlockSize = static_cast<int32_t>(value);
        return 0;
    case Vst2::effMainsChanged:
        SetActive(value != 0);
        return 0;
    case Vst2::effGetChunk:
    {
        FeedController();
        auto* stream = new MemoryStream();
        if (ptr == nullptr || mComponent->getState(stream) != kResultOk)
        {
            stream->release();
            return 0;
        }
        // The chunk stays valid until this instance's next request.
        mChunk.assign(stream->getData(), stream->getData() + stream->getSize());
        stream->release();
        *static_cast<void**>(ptr) = mChunk.data();
        return static_cast<intptr_t>(mChunk.size());
    }
    case Vst2::effSetChunk:
    {
        if (ptr == nullptr || value <= 0)
        {
            return 0;
        }
        auto* stream = new MemoryStream(ptr, static_cast<TSize>(value));
        const bool ok = mComponent->setState(stream) == kResultOk;
        stream->release();
        return ok ? 1 : 0;
    }
    case Vst2::effProcessEvents:
        ReceiveEvents(static_cast<const VstEvents*>(ptr));
        return 1;
    case Vst2::effCanBeAutomated:
    {
        ParameterInfo info{};
        return GetParamInfo(index, info) && (info.flags & ParameterInfo::kCanAutomate) != 0 ? 1 : 0;
    }
    case Vst2::effGetPlugCategory:
        return mIsInstrument ? Vst2::kPlugCategSynth : Vst2::kPlugCategEffect;
    case Vst2::effGetEffectName:
        CopyText(ptr, mName, Vst2::kVstMaxEffectNameLen);
        return 1;
    case Vst2::effGetVendorString:
        CopyText(ptr, mVendor, Vst2::kVstMaxVendorStrLen);
        return 1;
    case Vst2::effGetProductString:
        CopyText(ptr, mName, Vst2::kVstMaxProductStrLen);
        return 1;
    case Vst2::effGetVendorVersion:
        return VersionNumber(mVersion);
    case Vst2::effVendorSpecific:
        return mNKS != nullptr ? mNKS->HandleVendorSpecific(index, value, ptr) : 0;
    case Vst2::effCanDo:
        return CanDo(static_cast<const char*>(ptr));
    case Vst2::effGetTailSize:
        return static_cast<intptr_t>(mProcessor->getTailSamples());
    case Vst2::effGetVstVersion:
        return Vst2::kVstVersion;
    case Vst2::effStartProcess:
    case Vst2::effStopProcess:
        return 0;
    default:
        return 0;
    }
}

void Vst2Wrapper::ReceiveEvents(const VstEvents* events)
{
    mAudioThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    for (int32_t i = 0; events != nullptr && i < events->numEvents; ++i)
    {
        const VstEvent* event = events->events[i];
        if (event == nullptr || event->type != Vst2::kVstMidiType)
        {
            continue;
        }
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
        const auto status = static_cast<uint8_t>(midi->midiData[0]);
        const auto data1 = static_cast<uint8_t>(midi->midiData[1] & 0x7F);
        const auto data2 = static_cast<uint8_t>(midi->midiData[2] & 0x7F);
        const auto channel = static_cast<int16>(status & 0x0F);
        const int32_t offset = std::max(midi->deltaFrames, 0);
        Event e{};
        e.sampleOffset = offset;
        switch (status & 0xF0)
        {
        case 0x90:
        case 0x80:
            if ((status & 0xF0) == 0x90 && data2 > 0)
            {
                e.type = Event::kNoteOnEvent;
                e.noteOn = {channel, static_cast<int16>(data1), 0.0f, static_cast<float>(data2) / 127.0f, 0, -1};
            }
            else
            {
                e.type = Event::kNoteOffEvent;
                e.noteOff = {channel, static_cast<int16>(data1), static_cast<float>(data2) / 127.0f, -1, 0.0f};
            }
            mEvents->addEvent(e);
            break;
        case 0xA0:
            e.type = Event::kPolyPressureEvent;
            e.polyPressure = {channel, static_cast<int16>(data1), static_cast<float>(data2) / 127.0f, -1};
            mEvents->addEvent(e);
            break;
        case 0xB0:
            ReceiveController(channel, data1, static_cast<double>(data2) / 127.0, offset);
            break;
        case 0xD0:
            ReceiveController(channel, kAfterTouch, static_cast<double>(data1) / 127.0, offset);
            break;
        case 0xE0:
            ReceiveController(channel, kPitchBend, static_cast<double>(data1 | (data2 << 7)) / 16383.0, offset);
            break;
        case 0xC0:
            // A program change selects a preset: the processor hands it to the controller, as a VST3 host's
            // program change parameter does.
            if (mProgramChangeIds[static_cast<size_t>(channel)] >= 0)
            {
                mChanges->Add(static_cast<ParamID>(mProgramChangeIds[static_cast<size_t>(channel)]), offset,
                              static_cast<double>(data1) / 127.0);
            }
            break;
        default:
            break;
        }
    }
}

void Vst2Wrapper::ReceiveController(int32_t channel, CtrlNumber control, double value, int32_t offset)
{
    ParamID id = 0;
    if (mMidiMapping == nullptr ||
        mMidiMapping->getMidiControllerAssignment(0, static_cast<int16>(channel), control, id) != kResultTrue)
    {
        return;
    }
    mChanges->Add(id, offset, value);
    QueueForController(id, -1, static_cast<float>(value));
}

void Vst2Wrapper::QueueForController(ParamID id, int32_t index, float value)
{
    // A full ring loses the controller's copy only; the processor has the value already.
    mControllerEdits.Push(SControllerEdit{id, index, value});
}

void Vst2Wrapper::FeedController()
{
    SControllerEdit edit;
    while (mControllerEdits.Pop(edit))
    {
        mController->setParamNormalized(edit.mId, edit.mValue);
        if (edit.mIndex >= 0 && edit.mIndex < mEffect.numParams)
        {
            float expected = edit.mValue;
            mPendingValues[static_cast<size_t>(edit.mIndex)].compare_exchange_strong(expected, kNoPendingValue);
        }
    }
}

void Vst2Wrapper::SetParameter(int32_t index, float value)
{
    ParameterInfo info{};
    if (!GetParamInfo(index, info))
    {
        return;
    }
    if (IsAudioThread())
    {
        value = std::clamp(value, 0.0f, 1.0f);
        mPendingValues[static_cast<size_t>(index)].store(value);
        mChanges->Add(info.id, 0, value);
        QueueForController(info.id, index, value);
        return;
    }
    mController->setParamNormalized(info.id, value);
}

float Vst2Wrapper::GetParameter(int32_t index)
{
    ParameterInfo info{};
    if (!GetParamInfo(index, info))
    {
        return 0.0f;
    }
    const float pending = mPendingValues[static_cast<size_t>(index)].load();
    return std::isnan(pending) ? static_cast<float>(mController->getParamNormalized(info.id)) : pending;
}

void Vst2Wrapper::ReadTimeInfo()
{
    mContext.sampleRate = mSampleRate;
    mContext.state = 0;
    if (mHostCallback == nullptr)
    {
        return;
    }
    constexpr int32_t kWanted = Vst2::kVstPpqPosValid | Vst2::kVstTempoValid | Vst2::kVstBarsValid |
                                Vst2::kVstCyclePosValid | Vst2::kVstTimeSigValid | Vst2::kVstNanosValid;
    const auto* time =
        reinterpret_cast<const VstTimeInfo*>(mHostCallback(&mEffect, Vst2::audioMasterGetTime, 0, kWanted, nullptr, 0));
    if (time == nullptr)
    {
        return;
    }
    mContext.projectTimeSamples = static_cast<TSamples>(time->samplePos);
    if (time->sampleRate > 0.0)
    {
        mContext.sampleRate = time->sampleRate;
    }
    auto flag = [time](int32_t vst2, uint32 vst3) { return (time->flags & vst2) != 0 ? vst3 : 0u; };
    mContext.state = flag(Vst2::kVstTransportPlaying, ProcessContext::kPlaying) |
                     flag(Vst2::kVstTransportCycleActive, ProcessContext::kCycleActive) |
                     flag(Vst2::kVstTransportRecording, ProcessContext::kRecording) |
                     flag(Vst2::kVstNanosValid, ProcessContext::kSystemTimeValid) |
                     flag(Vst2::kVstPpqPosValid, ProcessContext::kProjectTimeMusicValid) |
                     flag(Vst2::kVstTempoValid, ProcessContext::kTempoValid) |
                     flag(Vst2::kVstBarsValid, ProcessContext::kBarPositionValid) |
                     flag(Vst2::kVstCyclePosValid, ProcessContext::kCycleValid) |
                     flag(Vst2::kVstTimeSigValid, ProcessContext::kTimeSigValid);
    mContext.systemTime = static_cast<int64>(time->nanoSeconds);
    mContext.projectTimeMusic = time->ppqPos;
    mContext.tempo = time->tempo;
    mContext.barPositionMusic = time->barStartPos;
    mContext.cycleStartMusic = time->cycleStartPos;
    mContext.cycleEndMusic = time->cycleEndPos;
    mContext.timeSigNumerator = time->timeSigNumerator;
    mContext.timeSigDenominator = time->timeSigDenominator;
}

void Vst2Wrapper::ProcessReplacing(float** inputs, float** outputs, int32_t frames)
{
    mAudioThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ReadTimeInfo();
    AudioBusBuffers input{};
    AudioBusBuffers output{};
    input.numChannels = mEffect.numInputs;
    input.channelBuffers32 = inputs;
    output.numChannels = mEffect.numOutputs;
    output.channelBuffers32 = outputs;
    ProcessData data{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = frames;
    data.numInputs = mEffect.numInputs > 0 ? 1 : 0;
    data.numOutputs = mEffect.numOutputs > 0 ? 1 : 0;
    data.inputs = &input;
    data.outputs = &output;
    data.inputEvents = mEvents.get();
    data.inputParameterChanges = mChanges.get();
    data.processContext = &mContext;
    if (!mProcessing || mProcessor->process(data) != kResultOk)
    {
        for (int32_t channel = 0; outputs != nullptr && channel < mEffect.numOutputs; ++channel)
        {
            std::fill(outputs[channel], outputs[channel] + frames, 0.0f);
        }
    }
    mEvents->Clear();
    mChanges->Clear();
}

} // namespace Quorvel::WrapperLib
