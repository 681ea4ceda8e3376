// A small engine library built as its own module: the tests open it at run time the way the plug-in opens the real
// engine, so every call below crosses a library boundary through the processor interface only.

#include "processorsdk/tools/IProcessorFactory.h"
#include "processorsdk/tools/ISoundEditParameter.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace
{

using namespace Quorvel::Processor;

constexpr uint32_t kParameterCount = 3;
constexpr uint32_t kMaxMidiOut = 4;

std::unique_ptr<Info_V6> MakeInfo()
{
    auto info = std::make_unique<Info_V6>();
    info->mOutputNumber = 2;
    info->mFeedbackStreamNumber = 1;
    info->mBlockSize = kReferenceBlockSize;
    info->mVersion = kProcessorInterfaceVersion;
    info->mHasMidiOutput = 1;
    info->mMidiOutputPortNumber = 1;
    return info;
}

class FakeSoundEdit final : public ISoundEditParameter
{
public:
    void OnBindingsReady() override { ++mBindingsReady; }
    uint32_t GetParameterCount() override { return 1; }
    bool GetParameter(uint32_t index, SoundEditParamInfo* info) override
    {
        if (index != 0)
        {
            return false;
        }
        info->mId = 2;
        std::strcpy(info->mName, "Gain");
        info->mPage = 0;
        return true;
    }
    uint32_t GetPageCount() override { return 1; }
    bool GetPageName(uint32_t index, char* name) override
    {
        if (index != 0)
        {
            return false;
        }
        std::strcpy(name, "Main");
        return true;
    }

    int mBindingsReady = 0;
};

class FakeProcessor final : public IProcessor_V9, public ISoundEditParameterProvider
{
public:
    FakeProcessor() : IProcessor_V9(MakeInfo()) {}

    // Storage comes from an aligned allocation, so the deleting destructor must return it with free.
    static void operator delete(void* storage) { std::free(storage); }

    bool SetUpProcessing(float* sampleRate) override
    {
        mBlockSize = GetBlockSize(*sampleRate);
        mReady = true;
        return true;
    }
    bool GetParameterValue(uint32_t id, float* value) override
    {
        if (id >= kParameterCount)
        {
            return false;
        }
        *value = mValues[id];
        return true;
    }
    bool SetParameterValue(uint32_t id, float value) override
    {
        if (id >= kParameterCount)
        {
            return false;
        }
        mValues[id] = value;
        return true;
    }
    bool GetParameterData(uint32_t, void*, uint32_t* size) override
    {
        *size = 0;
        return false;
    }
    bool SetParameterData(uint32_t, const void*, uint32_t) override { return false; }
    bool GetParameterName(uint32_t id, ParameterInfo* info) override
    {
        if (id >= kParameterCount)
        {
            if (mHandler != nullptr)
            {
                const std::string message = "No parameter " + std::to_string(id);
                mHandler->Log(message.c_str(), IProcessorHandler::eLogError);
            }
            return false;
        }
        const char* names[kParameterCount] = {"Volume", "Pan", "Gain"};
        std::strcpy(info->mName, names[id]);
        return true;
    }
    bool GetParameterIdAndName(uint32_t index, uint32_t* id, ParameterInfo* info) override
    {
        if (index >= kParameterCount)
        {
            return false;
        }
        *id = index;
        return GetParameterName(index, info);
    }
    uint32_t GetNumParameters() override { return kParameterCount; }
    bool AddMidiEvent(const MidiPacket* packet) override
    {
        if (mMidiCount < kMaxMidiOut)
        {
            // Echo the message; the engine writes no sample offset.
            mMidiOut[mMidiCount++] = MakeMidiPacket(packet->mMessage[0], packet->mMessage[1], packet->mMessage[2]);
        }
        return true;
    }
    bool ClearEvents() override
    {
        mMidiCount = 0;
        return true;
    }
    bool GetOutputParameterChanges(const ParamChange** list, int32_t* count) override
    {
        mChange = ParamChange{0, 0, mValues[0]};
        *list = &mChange;
        *count = 1;
        return true;
    }
    bool GetOutputDataPackets(const DataPacket**, int32_t*) override { return false; }
    bool GetOutputMidiEvents(const MidiPacket**, int32_t*) override { return false; }
    uint32_t GetBlockSize(float sampleRate) override
    {
        return ComputeEngineBlockSize(sampleRate, mInfoV6->mMinSampleRate, mInfoV6->mMaxSampleRate);
    }
    bool Process_V6(EngineProcessData*) override { return false; }
    bool IsLoading() override { return false; }
    void ProcessPendingEvents() override {}
    bool Process_V8(EngineProcessData* data) override
    {
        for (uint32_t channel = 0; channel < data->mNumOutputs; ++channel)
        {
            for (uint32_t frame = 0; frame < data->mNumFrames; ++frame)
            {
                data->mOutputs[channel][frame] = mReady ? mValues[0] : 0.0f;
            }
        }
        for (uint32_t stream = 0; stream < data->mFeedbackCount; ++stream)
        {
            std::memset(data->mFeedback[stream], 0, sizeof(float) * data->mNumFrames);
        }
        data->mMidiOutCount = mMidiCount;
        data->mMidiOut = mMidiOut;
        const uint32_t ports = data->mMidiOutPortCount < mInfoV6->mMidiOutputPortNumber
                                   ? data->mMidiOutPortCount
                                   : mInfoV6->mMidiOutputPortNumber;
        for (uint32_t port = 0; port < ports; ++port)
        {
            data->mMidiOutPorts[port]->mCount = mMidiCount;
            data->mMidiOutPorts[port]->mEvents = mMidiOut;
        }
        return true;
    }
    bool Reserved39() override { return false; }

    ISoundEditParameter* GetSoundEditParameters() override { return &mSoundEdit; }

private:
    float mValues[kParameterCount] = {0.5f, 0.0f, 1.0f};
    MidiPacket mMidiOut[kMaxMidiOut];
    uint32_t mMidiCount = 0;
    ParamChange mChange;
    FakeSoundEdit mSoundEdit;
    uint32_t mBlockSize = 0;
    bool mReady = false;
};

class FakeFactory final : public IProcessorFactory
{
public:
    FakeFactory()
    {
        WriteText(mVersion, "0.0.1");
        WriteText(mVendor, "Quorvel");
        WriteText(mName, "FakeEngine");
    }

    uint32_t GetInterfaceVersion() override { return kProcessorInterfaceVersion; }
    IProcessor* CreateProcessor() override
    {
        void* storage = nullptr;
        if (posix_memalign(&storage, 16, sizeof(FakeProcessor)) != 0)
        {
            return nullptr;
        }
        try
        {
            return new (storage) FakeProcessor();
        }
        catch (...)
        {
            std::free(storage);
            throw;
        }
    }
};

} // namespace

QUORVEL_PROCESSOR_EXPORT Quorvel::Processor::IProcessorFactory* GetProcessorFactory()
{
    return new FakeFactory();
}
