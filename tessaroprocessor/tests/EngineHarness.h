#pragma once

// The engine library as the host drives it, for the tests and the benchmark: opened by absolute path, one processor
// created, initialised without a host and set up at a sample rate, its parameters listed by name, and blocks rendered
// through Process_V8 with the host's block record. Everything the block path needs is allocated here, at set-up.

#include "processorsdk/tools/IProcessor.h"
#include "processorsdk/tools/IProcessorFactory.h"
#include "processorsdk/tools/ProcessorRecords.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace enginetest
{

// Parameters of the whole engine, the tool-tip pair included.
inline constexpr uint32_t kEngineParameterCount = 108692;
inline constexpr uint32_t kEngineFeedbackStreams = 107;

// One data parameter as the engine reports it: its id and the bytes it held after set-up.
struct SDataParameter
{
    uint32_t mId = 0;
    std::string mName;
    std::vector<uint8_t> mInitialBytes;
};

class CEngineHarness
{
public:
    // Opens the library at `libraryPath` and sets up one processor at `rate`; IsReady tells whether that worked and
    // Error why not.
    CEngineHarness(const char* libraryPath, float rate) : mRate(rate)
    {
        mLibrary = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
        if (mLibrary == nullptr)
        {
            mError = dlerror();
            return;
        }
        auto entry = reinterpret_cast<Quorvel::Processor::GetProcessorFactoryFunc>(
            dlsym(mLibrary, Quorvel::Processor::kGetProcessorFactoryName));
        mFactory = entry != nullptr ? entry() : nullptr;
        if (mFactory == nullptr)
        {
            mError = "no processor factory";
            return;
        }
        mProcessor = static_cast<Quorvel::Processor::IProcessor_V9*>(mFactory->CreateProcessor());
        if (mProcessor == nullptr || !mProcessor->Initialize(nullptr) || !mProcessor->SetUpProcessing(&rate))
        {
            mError = "processor set-up failed";
            return;
        }
        mFrames = mProcessor->GetBlockSize(rate);
        mOutputs.assign(2, std::vector<float>(mFrames, 0.0f));
        mFeedback.assign(kEngineFeedbackStreams,
                         std::vector<float>(Quorvel::Processor::kFeedbackStreamBufferSize, 0.0f));
        mOutputPointers = {mOutputs[0].data(), mOutputs[1].data()};
        for (auto& stream : mFeedback)
        {
            mFeedbackPointers.push_back(stream.data());
        }
        mData.mOutputs = mOutputPointers.data();
        mData.mNumOutputs = 2;
        mData.mNumFrames = mFrames;
        mData.mFeedback = mFeedbackPointers.data();
        mData.mFeedbackCount = kEngineFeedbackStreams;
        mData.mSampleRate = rate;
        mData.mSampleRateV3 = rate;
        ListParameters();
        mReady = true;
    }

    ~CEngineHarness()
    {
        if (mProcessor != nullptr)
        {
            mProcessor->Terminate();
            delete mProcessor;
        }
        delete mFactory;
        if (mLibrary != nullptr)
        {
            dlclose(mLibrary);
        }
    }

    CEngineHarness(const CEngineHarness&) = delete;
    CEngineHarness& operator=(const CEngineHarness&) = delete;

    bool IsReady() const { return mReady; }
    const std::string& Error() const { return mError; }
    Quorvel::Processor::IProcessor_V9& Processor() { return *mProcessor; }
    uint32_t Frames() const { return mFrames; }
    float Rate() const { return mRate; }
    uint32_t ParameterCount() const { return mParameterCount; }

    // The id of a named parameter; kInvalidParameterId when the engine has none of that name.
    uint32_t Id(const std::string& name) const
    {
        const auto it = mIds.find(name);
        return it == mIds.end() ? Quorvel::Processor::kInvalidParameterId : it->second;
    }
    const std::unordered_map<std::string, uint32_t>& Ids() const { return mIds; }
    const std::vector<SDataParameter>& DataParameters() const { return mDataParameters; }

    // Adds to DataParameters every id that accepts data without reporting it: an id whose data write of 32 zero bytes
    // (an empty list, an empty path, an all-off pattern) the engine takes. Those bytes are its valid bytes. The writes
    // change the sound, so only the tests that need every data parameter call this.
    void ProbeDataParameters()
    {
        const std::vector<uint8_t> zeros(32, 0);
        for (uint32_t id = 0; id < mParameterCount; ++id)
        {
            const bool known = std::any_of(mDataParameters.begin(), mDataParameters.end(),
                                           [id](const SDataParameter& parameter) { return parameter.mId == id; });
            if (known || !mProcessor->SetParameterData(id, zeros.data(), static_cast<uint32_t>(zeros.size())))
            {
                continue;
            }
            Quorvel::Processor::ParameterInfo info;
            SDataParameter parameter;
            parameter.mId = id;
            parameter.mName = mProcessor->GetParameterName(id, &info) ? info.mName : "";
            parameter.mInitialBytes = zeros;
            mDataParameters.push_back(std::move(parameter));
        }
    }

    // Ids and values of a small audible patch: the master, engine and sub volumes up, an instant full-level amplitude
    // envelope, the filter bypassed, the effects mixer's dry path open. Random traffic that re-applies it keeps the
    // engine sounding. Names the engine does not have are left out.
    std::vector<std::pair<uint32_t, float>> AudiblePatch() const
    {
        static constexpr std::pair<const char*, float> kPatch[] = {
            {"Synth_Master_Volume", 0.8f},
            {"OutputVolumeMultiModeEngine", 1.0f},
            {"SubVolume", 1.0f},
            {"MultiModeEngine_OutputVolumeHarmonics", 1.0f},
            {"MultiModeEngine_TimbreEngine_OutputVolume", 1.0f},
            {"AmpEnv_Attack", 0.0f},
            {"AmpEnv_Sustain", 1.0f},
            {"Filter_FilterBypass", 1.0f},
            {"Mixer_DryLevel", 1.0f},
        };
        std::vector<std::pair<uint32_t, float>> patch;
        for (const auto& [name, value] : kPatch)
        {
            const uint32_t id = Id(name);
            if (id != Quorvel::Processor::kInvalidParameterId)
            {
                patch.emplace_back(id, value);
            }
        }
        return patch;
    }

    // Sets every value parameter of the instrument's parameter file (`<param name="..." defaultvalnorm="..."/>`) that
    // the engine knows to its default, as the plug-in does when it starts: its initial sound. The number set; 0 when
    // the file cannot be read.
    int ApplyParameterFile(const std::string& path)
    {
        std::ifstream file(path);
        int count = 0;
        std::string line;
        static constexpr std::string_view kName = "name=\"";
        static constexpr std::string_view kDefault = "defaultvalnorm=\"";
        while (std::getline(file, line))
        {
            const size_t name = line.find(kName);
            const size_t value = line.find(kDefault);
            if (line.find("<param ") == std::string::npos || name == std::string::npos || value == std::string::npos)
            {
                continue;
            }
            const size_t nameStart = name + kName.size();
            const std::string parameter = line.substr(nameStart, line.find('"', nameStart) - nameStart);
            const float normalized = std::strtof(line.c_str() + value + kDefault.size(), nullptr);
            count += Set(parameter, normalized) ? 1 : 0;
        }
        return count;
    }

    // Sets a named parameter; false when the name is unknown or the engine refuses the value.
    bool Set(const std::string& name, float normalized)
    {
        const uint32_t id = Id(name);
        return id != Quorvel::Processor::kInvalidParameterId && mProcessor->SetParameterValue(id, normalized);
    }

    // Renders one block with the given MIDI events (queued first, as the host does); false when the engine refuses.
    bool Block(const Quorvel::Processor::MidiPacket* events = nullptr, size_t count = 0)
    {
        mProcessor->ClearEvents();
        if (count > 0)
        {
            mProcessor->BeginEvents();
            for (size_t i = 0; i < count; ++i)
            {
                mProcessor->AddMidiEvent(&events[i]);
            }
        }
        return mProcessor->Process_V8(&mData);
    }

    bool Note(uint8_t status, uint8_t note, uint8_t velocity)
    {
        const Quorvel::Processor::MidiPacket packet = Quorvel::Processor::MakeMidiPacket(status, note, velocity);
        return Block(&packet, 1);
    }

    const std::vector<float>& Output(size_t channel) const { return mOutputs[channel]; }

    // The largest magnitude of the last block's outputs; infinity when a sample is not finite.
    float OutputPeak() const
    {
        float peak = 0.0f;
        for (const auto& channel : mOutputs)
        {
            for (const float sample : channel)
            {
                if (!std::isfinite(sample))
                {
                    return INFINITY;
                }
                peak = std::max(peak, std::fabs(sample));
            }
        }
        return peak;
    }

    // True when every rendered sample of the last block's feedback streams is finite.
    bool FeedbackIsFinite() const
    {
        for (const auto& stream : mFeedback)
        {
            for (uint32_t i = 0; i < mFrames; ++i)
            {
                if (!std::isfinite(stream[i]))
                {
                    return false;
                }
            }
        }
        return true;
    }

private:
    void ListParameters()
    {
        mParameterCount = mProcessor->GetNumParameters();
        std::vector<uint8_t> buffer(1 << 16);
        for (uint32_t id = 0; id < mParameterCount; ++id)
        {
            Quorvel::Processor::ParameterInfo info;
            if (!mProcessor->GetParameterName(id, &info))
            {
                continue;
            }
            mIds.emplace(info.mName, id);
            if (info.mKind == Quorvel::Processor::ParameterInfo::eParameterKindData)
            {
                SDataParameter parameter;
                parameter.mId = id;
                parameter.mName = info.mName;
                uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(info.mDataSize, buffer.size()));
                if (size > 0 && mProcessor->GetParameterData(id, buffer.data(), &size) && size <= info.mDataSize)
                {
                    parameter.mInitialBytes.assign(buffer.begin(), buffer.begin() + size);
                }
                else
                {
                    // Nothing to read back (a write-only parameter): its declared size of zero bytes.
                    parameter.mInitialBytes.assign(static_cast<size_t>(std::min<uint64_t>(info.mDataSize, 4096)), 0);
                }
                mDataParameters.push_back(std::move(parameter));
            }
        }
    }

    float mRate;
    void* mLibrary = nullptr;
    Quorvel::Processor::IProcessorFactory* mFactory = nullptr;
    Quorvel::Processor::IProcessor_V9* mProcessor = nullptr;
    bool mReady = false;
    std::string mError;
    uint32_t mFrames = 0;
    uint32_t mParameterCount = 0;
    std::unordered_map<std::string, uint32_t> mIds;
    std::vector<SDataParameter> mDataParameters;
    std::vector<std::vector<float>> mOutputs;
    std::vector<std::vector<float>> mFeedback;
    std::vector<float*> mOutputPointers;
    std::vector<float*> mFeedbackPointers;
    Quorvel::Processor::EngineProcessData mData;
};

} // namespace enginetest
