#pragma once

// What the tests of the built bundle share: the smallest parameter files, the instrument's class id, minimal host
// objects (an event list, start-value parameter changes and a memory stream) and parameter look-ups. Tests write a
// parameter file under a temporary data root ("Quorvel/Tessaro/Tessaro.xml").

#include "basictools/tests/TestSupport.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace bundletest
{
using namespace Steinberg;

inline constexpr TUID kInstrumentId = {'Q', 'r', 'v', 'l', 'A', 'V', 'I', 'S', 'T', 'S', 'R', 'O', 'P', 'r', 'o', 'c'};
inline constexpr const char* kParameterFilePath = "Quorvel/Tessaro/Tessaro.xml";
inline constexpr const char* kParameterFile = R"X(<rootnode prism_deck_params="0">
  <processor instance="Main" libname="tessaroProcessor" libpath="."/>
  <vst><param name="VST3_CtrlAllSoundsOff"/><param name="VST3_CtrlAllNotesOff"/></vst><internal/>
</rootnode>)X";
// The same file with the few values a preset sets for a plain, audible patch: without them every engine parameter
// starts at 0 (no level, no sustain) and a note is silent.
inline constexpr const char* kPlayableParameterFile = R"X(<rootnode prism_deck_params="0">
  <processor instance="Main" libname="tessaroProcessor" libpath="."/>
  <vst><param name="VST3_CtrlAllSoundsOff"/><param name="VST3_CtrlAllNotesOff"/>
  <param name="Master Tune" defaultvalnorm="0.5"/>
  <param name="OutputVolumeMultiModeEngine" defaultvalnorm="1"/>
  <param name="SubVolume" defaultvalnorm="1"/>
  <param name="VST3_PitchBend" defaultvalnorm="0.5"/>
  <param name="MultiModeEngine_Octave" defaultvalnorm="0.75"/>
  <param name="MultiModeEngine_Coarse" defaultvalnorm="0.5"/>
  <param name="MultiModeEngine_Fine" defaultvalnorm="0.5"/>
  <param name="MultiModeEngine_Vibrato" defaultvalnorm="0.5"/>
  <param name="MultiModeEngine_Mode" defaultvalnorm="1"/>
  <param name="MultiModeEngine_OutputVolumeHarmonics" defaultvalnorm="1"/>
  <param name="AmpEnv_Attack" defaultvalnorm="0"/>
  <param name="AmpEnv_Decay" defaultvalnorm="0"/>
  <param name="AmpEnv_Sustain" defaultvalnorm="1"/>
  <param name="AmpEnv_Release" defaultvalnorm="0.2"/>
  <param name="Filter_FilterBypass" defaultvalnorm="1"/>
  <param name="CleanSubRouting" defaultvalnorm="1"/>
  <param name="CleanSubVolume" defaultvalnorm="0.5"/>
  </vst><internal/>
</rootnode>)X";

// The playable patch with the performance controllers a keyboard sends (mod wheel, sustain pedal, channel pressure)
// and a pitch bend range of one semitone.
inline std::string PlayableParameterFileWithControllers()
{
    std::string file = kPlayableParameterFile;
    const std::string extra = R"X(<param name="VST3_CtrlModWheel" defaultvalnorm="0"/>
  <param name="VST3_CtrlSustainOnOff" defaultvalnorm="0"/>
  <param name="VST3_AfterTouch" defaultvalnorm="0"/>
  <param name="PitchBendRange" defaultvalnorm="0.083333336"/>
  </vst>)X";
    file.replace(file.find("</vst>"), 6, extra);
    return file;
}

// A temporary data root holding the playable parameter file, with the user's home and data folders below it, set
// in the environment for the scope.
struct SPlayableDataRoot
{
    SPlayableDataRoot() { mRoot.Write(kParameterFilePath, kPlayableParameterFile); }

    testsupport::TempDir mRoot;
    testsupport::ScopedEnv mDataRoot{"TESSARO_DATA_ROOT", mRoot.Folder()};
    testsupport::ScopedEnv mHome{"HOME", mRoot.Folder() + "home"};
    testsupport::ScopedEnv mDataHome{"XDG_DATA_HOME", mRoot.Folder() + "xdg"};
};

// The built plug-in opened as a host opens it (dlopen, then GetPluginFactory); the factory is released and the
// library closed at the end of the scope. mError says what failed when mFactory is null.
struct SLoadedBundle
{
    SLoadedBundle()
    {
        mModule = dlopen(TESSARO_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        if (mModule == nullptr)
        {
            mError = dlerror();
            return;
        }
        auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(mModule, "GetPluginFactory"));
        mFactory = getFactory != nullptr ? getFactory() : nullptr;
        if (mFactory == nullptr)
        {
            mError = "no plug-in factory";
        }
    }
    ~SLoadedBundle()
    {
        if (mFactory != nullptr)
        {
            mFactory->release();
        }
        if (mModule != nullptr)
        {
            dlclose(mModule);
        }
    }
    SLoadedBundle(const SLoadedBundle&) = delete;
    SLoadedBundle& operator=(const SLoadedBundle&) = delete;

    void* mModule = nullptr;
    IPluginFactory* mFactory = nullptr;
    std::string mError;
};

// The events of one block, as a host hands them over.
class EventList : public Vst::IEventList
{
public:
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    int32 PLUGIN_API getEventCount() override { return static_cast<int32>(mEvents.size()); }
    tresult PLUGIN_API getEvent(int32 index, Vst::Event& e) override
    {
        if (index < 0 || index >= getEventCount())
        {
            return kInvalidArgument;
        }
        e = mEvents[static_cast<size_t>(index)];
        return kResultOk;
    }
    tresult PLUGIN_API addEvent(Vst::Event& e) override
    {
        mEvents.push_back(e);
        return kResultOk;
    }
    std::vector<Vst::Event> mEvents;
};

// A note-on (velocity 0.9) or note-off (velocity 0.5) of `pitch` at offset 0.
inline Vst::Event MakeNote(bool on, int16 pitch)
{
    Vst::Event event{};
    event.type = on ? Vst::Event::kNoteOnEvent : Vst::Event::kNoteOffEvent;
    if (on)
    {
        event.noteOn.pitch = pitch;
        event.noteOn.velocity = 0.9f;
        event.noteOn.noteId = -1;
    }
    else
    {
        event.noteOff.pitch = pitch;
        event.noteOff.velocity = 0.5f;
        event.noteOff.noteId = -1;
    }
    return event;
}
// One parameter's value at the start of a block, as a host hands it to the processor.
class StartValueQueue : public Vst::IParamValueQueue
{
public:
    StartValueQueue(Vst::ParamID id, double value) : mId(id), mValue(value) {}
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    Vst::ParamID PLUGIN_API getParameterId() override { return mId; }
    int32 PLUGIN_API getPointCount() override { return 1; }
    tresult PLUGIN_API getPoint(int32 index, int32& sampleOffset, Vst::ParamValue& value) override
    {
        if (index != 0)
        {
            return kInvalidArgument;
        }
        sampleOffset = 0;
        value = mValue;
        return kResultOk;
    }
    tresult PLUGIN_API addPoint(int32, Vst::ParamValue, int32&) override { return kResultFalse; }

private:
    Vst::ParamID mId;
    double mValue;
};

// The parameter changes of a block, one `Queue` per parameter in mQueues; hosts add none (addParameterData gives null).
template <class Queue>
class QueueChanges : public Vst::IParameterChanges
{
public:
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    int32 PLUGIN_API getParameterCount() override { return static_cast<int32>(mQueues.size()); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData(int32 index) override
    {
        return index >= 0 && index < getParameterCount() ? &mQueues[static_cast<size_t>(index)] : nullptr;
    }
    Vst::IParamValueQueue* PLUGIN_API addParameterData(const Vst::ParamID&, int32&) override { return nullptr; }
    std::vector<Queue> mQueues;
};

// The parameter changes of a block: one start value per parameter.
using StartValueChanges = QueueChanges<StartValueQueue>;

// The host id of the controller's parameter titled `title`; -1 when there is none.
inline int64_t FindParameterId(Vst::IEditController& controller, const std::string& title)
{
    for (int32 i = 0; i < controller.getParameterCount(); ++i)
    {
        Vst::ParameterInfo info{};
        controller.getParameterInfo(i, info);
        std::string text;
        for (const Vst::TChar* c = info.title; *c != 0; ++c)
        {
            text += static_cast<char>(*c);
        }
        if (text == title)
        {
            return info.id;
        }
    }
    return -1;
}

// The normalised value of every parameter of the controller, in host order.
inline std::vector<double> ControllerValues(Vst::IEditController& controller)
{
    std::vector<double> values;
    for (int32 i = 0; i < controller.getParameterCount(); ++i)
    {
        Vst::ParameterInfo info{};
        controller.getParameterInfo(i, info);
        values.push_back(controller.getParamNormalized(info.id));
    }
    return values;
}

// The host id of the controller's parameter titled `title`; a test failure and 0 when there is none.
inline Vst::ParamID ExpectParameterId(Vst::IEditController& controller, const std::string& title)
{
    const int64_t id = FindParameterId(controller, title);
    if (id < 0)
    {
        ADD_FAILURE() << "no parameter " << title;
        return 0;
    }
    return static_cast<Vst::ParamID>(id);
}

// One instance created from the factory with its edit controller and initialised; terminated and released at the end
// of the scope.
struct SInitialisedInstance
{
    explicit SInitialisedInstance(IPluginFactory* factory)
    {
        void* object = nullptr;
        EXPECT_EQ(factory->createInstance(kInstrumentId, Vst::IComponent::iid, &object), kResultOk);
        mComponent = static_cast<Vst::IComponent*>(object);
        EXPECT_EQ(mComponent->queryInterface(Vst::IEditController::iid, &object), kResultOk);
        mController = static_cast<Vst::IEditController*>(object);
        EXPECT_EQ(mComponent->initialize(nullptr), kResultOk);
    }
    ~SInitialisedInstance()
    {
        mComponent->terminate();
        mController->release();
        mComponent->release();
    }
    SInitialisedInstance(const SInitialisedInstance&) = delete;
    SInitialisedInstance& operator=(const SInitialisedInstance&) = delete;

    std::vector<double> Values() const { return ControllerValues(*mController); }

    Vst::IComponent* mComponent = nullptr;
    Vst::IEditController* mController = nullptr;
};

// A growable memory stream, as hosts give for states.
class ByteStream : public IBStream
{
public:
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto count = static_cast<int32>(std::min<size_t>(static_cast<size_t>(numBytes), mBytes.size() - mPos));
        std::memcpy(buffer, mBytes.data() + mPos, static_cast<size_t>(count));
        mPos += static_cast<size_t>(count);
        if (numBytesRead != nullptr)
        {
            *numBytesRead = count;
        }
        return kResultOk;
    }
    tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        const auto count = static_cast<size_t>(std::max<int32>(numBytes, 0));
        if (mPos + count > mBytes.size())
        {
            mBytes.resize(mPos + count);
        }
        std::memcpy(mBytes.data() + mPos, buffer, count);
        mPos += count;
        if (numBytesWritten != nullptr)
        {
            *numBytesWritten = numBytes;
        }
        return kResultOk;
    }
    tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override
    {
        const int64 base = mode == kIBSeekSet   ? 0
                           : mode == kIBSeekCur ? static_cast<int64>(mPos)
                                                : static_cast<int64>(mBytes.size());
        mPos = static_cast<size_t>(std::clamp<int64>(base + pos, 0, static_cast<int64>(mBytes.size())));
        if (result != nullptr)
        {
            *result = static_cast<int64>(mPos);
        }
        return kResultOk;
    }
    tresult PLUGIN_API tell(int64* pos) override
    {
        *pos = static_cast<int64>(mPos);
        return kResultOk;
    }
    std::string mBytes;
    size_t mPos = 0;
};
#ifdef TESSARO_PARAMETER_FILE
// Host indexes of the engine read-outs of the instrument's parameter file (savedinstate="0": meters, envelope stages,
// values fed back by the engine), which no state restores. The host parameters come first in the file, in order.
inline std::set<size_t> ReadoutHostIndexes()
{
    const std::string file = testsupport::ReadFile(TESSARO_PARAMETER_FILE);
    const std::string host = file.substr(0, file.find("</vst>"));
    std::set<size_t> indexes;
    size_t index = 0;
    for (size_t pos = host.find("<param "); pos != std::string::npos; pos = host.find("<param ", pos + 1), ++index)
    {
        if (host.substr(pos, host.find("/>", pos) - pos).find(" savedinstate=\"0\"") != std::string::npos)
        {
            indexes.insert(index);
        }
    }
    return indexes;
}
#endif
} // namespace bundletest
