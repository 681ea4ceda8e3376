#include "wrapperlib/src/QuorvelProcessor/ProcessorHandler.h"

#include "basictools/Exception.h"
#include "basictools/Log.h"
#include "basictools/ModulePath.h"
#include "basictools/params/ParameterDescriptors.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define TESSARO_HAS_MXCSR 1
#endif

namespace Quorvel::WrapperLib
{

using namespace Quorvel::Processor;

#define PH_LOG(category, level, ...) CLog::GetInstance()->LogValues(std::string_view(category), (level), __VA_ARGS__)

namespace
{

constexpr uint32_t kMaxEngineBlockSize = 4096;

// Flush-to-zero and denormals-are-zero for the duration of one engine block; the previous mode is restored.
class DenormalGuard
{
public:
    DenormalGuard() noexcept
    {
#ifdef TESSARO_HAS_MXCSR
        mSaved = _mm_getcsr();
        _mm_setcsr(mSaved | 0x8040u);
#endif
    }
    ~DenormalGuard()
    {
#ifdef TESSARO_HAS_MXCSR
        _mm_setcsr(mSaved);
#endif
    }
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

private:
#ifdef TESSARO_HAS_MXCSR
    unsigned int mSaved = 0;
#endif
};

} // namespace

// What the block routine and the reader of the rebufferizer need.
struct SBlockContext
{
    ProcessorHandler* mHandler = nullptr;
    IProcessor* mProcessor = nullptr;
    uint32_t mIdOffset = 0;
    uint32_t mVersion = 0;

    static float ReadValue(void* context, uint32_t id)
    {
        const auto* self = static_cast<SBlockContext*>(context);
        float value = 0.0f;
        if (id < self->mIdOffset || !self->mProcessor->GetParameterValue(id - self->mIdOffset, &value))
        {
            return 0.0f;
        }
        return value;
    }

    static bool RunBlock(void* context, EngineProcessData& block)
    {
        auto* self = static_cast<SBlockContext*>(context);
        auto* engine = static_cast<IProcessor_V2*>(self->mProcessor);
        const DenormalGuard guard;
        engine->ClearEvents();
        for (uint32_t i = 0; i < block.mParamCount; ++i)
        {
            const ParamChange& change = block.mParams[i];
            if (change.mId == kInvalidParameterId)
            {
                self->mHandler->mUnsetIdChanges.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            if (change.mId >= self->mIdOffset)
            {
                engine->SetParameterValue(change.mId - self->mIdOffset, change.mValue);
            }
        }
        engine->BeginEvents();
        for (uint32_t i = 0; i < block.mMidiInCount; ++i)
        {
            engine->AddMidiEvent(&block.mMidiIn[i]);
        }
        bool result = false;
        switch (self->mVersion)
        {
        case 2:
            result = engine->Process_V2(&block);
            break;
        case 3:
            result = static_cast<IProcessor_V3*>(engine)->Process_V3(&block);
            break;
        case 4:
        case 5:
            result = static_cast<IProcessor_V4*>(engine)->Process_V4(&block);
            break;
        case 6:
        case 7:
            result = static_cast<IProcessor_V6*>(engine)->Process_V6(&block);
            break;
        default:
            result = static_cast<IProcessor_V8*>(engine)->Process_V8(&block);
            break;
        }
        block.mOutParamCount = 0;
        const ParamChange* list = nullptr;
        int32_t count = 0;
        if (engine->GetOutputParameterChanges(&list, &count) && list != nullptr && count > 0)
        {
            const auto total = static_cast<uint32_t>(count);
            const uint32_t taken = std::min(total, kMaxOutParamChanges);
            for (uint32_t i = 0; i < taken; ++i)
            {
                ParamChange entry = list[i];
                entry.mId += self->mIdOffset;
                block.mOutParams[block.mOutParamCount++] = entry;
            }
            if (total > taken)
            {
                self->mHandler->mDroppedEngineOutParams.fetch_add(total - taken, std::memory_order_relaxed);
            }
        }
        return result;
    }
};

// --- Library binding ------------------------------------------------------------------------------------------------

ProcessorHandler::FactoryPair ProcessorHandler::LoadPlugIn(DynamicLibrary& library, const std::string& path)
{
    if (library.IsOpen())
    {
        library.Close();
    }
    PH_LOG("process", CLog::eNotice, "Loading PlugIn ", path, "...");
    {
        std::ifstream probe(path, std::ios::binary);
        if (!probe.is_open())
        {
            PH_LOG("process", CLog::eError, "Library not found - Path = ", path);
            return {nullptr, nullptr};
        }
    }
    if (!library.Open(path, false))
    {
        PH_LOG("process", CLog::eError, "Library not loaded - Path = ", path, " Error : ", library.GetLastError());
        return {nullptr, nullptr};
    }
    PH_LOG("process", CLog::eInfo, "Loaded.");
    auto getProcessorFactory = library.GetFunctionAs<GetProcessorFactoryFunc>(kGetProcessorFactoryName);
    if (getProcessorFactory == nullptr || !library.IsOpen())
    {
        PH_LOG("process", CLog::eError, "Factory Create Error : ", library.GetLastError());
        return {nullptr, nullptr};
    }
    // Optional: most engine libraries have no pre-processor.
    auto getPreProcessorFactory = library.GetFunctionAs<GetProcessorFactoryFunc>(kGetPreProcessorFactoryName);
    PH_LOG("process", CLog::eInfo, "Factory Create Ptr found.");
    IProcessorFactory* preFactory = getPreProcessorFactory != nullptr ? getPreProcessorFactory() : nullptr;
    IProcessorFactory* factory = getProcessorFactory();
    if (factory == nullptr)
    {
        PH_LOG("process", CLog::eError, "ERROR : Factory could not be created");
        delete preFactory;
        return {nullptr, nullptr};
    }
    PH_LOG("process", CLog::eInfo, "Factory loaded");
    PH_LOG("process", CLog::eInfo, " -- Version : ", factory->GetVersion());
    PH_LOG("process", CLog::eInfo, " -- Vendor  : ", factory->GetVendor());
    PH_LOG("process", CLog::eInfo, " -- Name    : ", factory->GetName());
    return {preFactory, factory};
}

// --- Lifecycle ------------------------------------------------------------------------------------------------------

ProcessorHandler::ProcessorHandler(const std::string& name, int32_t slotIndex, IProcessorFactory* factory,
                                   Performance::IPerformanceManager* stats)
    : mName(name), mSlotIndex(slotIndex), mStats(stats)
{
    if (factory != nullptr)
    {
        mProcessor = factory->CreateProcessor();
    }
}

ProcessorHandler::~ProcessorHandler()
{
    if (mInitialized)
    {
        Terminate();
        PH_LOG("process", CLog::eInfo, "Dtor (call terminate) for plugins ", mName, "...");
    }
    delete mProcessor;
}

bool ProcessorHandler::InitProcessor(bool baseInfoOnly)
{
    if (mProcessor == nullptr)
    {
        PH_LOG("process", CLog::eError, "Processor has not been initialized");
        return false;
    }
    return Init(*this, mProcessor, mRebufferizer, 0, baseInfoOnly, mIdTable, mNameTable);
}

bool ProcessorHandler::Init(ProcessorHandler& handler, IProcessor* processor, Rebufferizer& rebufferizer,
                            uint32_t idOffset, bool baseInfoOnly, ParameterInfoTable& idTable, NameTable& nameTable)
{
    if (processor == nullptr || !processor->Initialize(&handler))
    {
        PH_LOG("process", CLog::eError, "Processor init failed");
        return false;
    }
    const SInfoFields_V5* engineInfo = processor->GetInfo();
    const uint32_t parameterNumber = engineInfo != nullptr ? engineInfo->mParameterNumber : 0;
    nameTable.clear();
    idTable.clear();
    nameTable.max_load_factor(1.0f);
    idTable.max_load_factor(1.0f);
    nameTable.reserve(parameterNumber);
    idTable.reserve(parameterNumber);
    handler.mNoValueCounts = true;

    bool duplicateName = false;
    for (uint32_t index = 0; index < parameterNumber; ++index)
    {
        ParameterInfo info;
        uint32_t id = kInvalidParameterId;
        if (!processor->GetParameterIdAndName(index, &id, &info))
        {
            PH_LOG("process", CLog::eError, "ERROR : Processor Parameters info can not be accessed for idx ", index);
            return false;
        }
        if (info.mValueCount != 0)
        {
            handler.mNoValueCounts = false;
        }
        const std::string name(info.mName, strnlen(info.mName, kParameterNameSize));
        const uint32_t key = id + idOffset;
        auto [nameIt, nameInserted] = nameTable.try_emplace(name, key);
        if (!nameInserted)
        {
            nameIt->second = key;
            duplicateName = true;
            PH_LOG("process", CLog::eError, "Duplicate param name: ", name, ", idx: ", index, ", paramId:", key);
        }
        auto [idIt, idInserted] = idTable.try_emplace(key, info);
        if (!idInserted)
        {
            idIt->second = ParameterSummary(info);
            PH_LOG("process", CLog::eError, "Duplicate param id: ", key, " for param: ", name, ", idx: ", index);
        }
    }
    if (duplicateName)
    {
        QUORVEL_THROW("[ProcessorHandler] Duplicate param name found in processor during initialisation");
    }
    if (parameterNumber == 0)
    {
        PH_LOG("process", CLog::eError, "Condition failed  => ", "inProcessor.GetInfo().mParameterNumber != 0", "\n",
               "in file : ", "ProcessorHandler", ":", __LINE__, "\n",
               "ERROR : inProcessor.GetInfo().mParameterNumber empty !");
    }

    // The description copy, as far as the engine's interface version defines it.
    Info_V6 copy;
    const uint32_t version = engineInfo != nullptr ? engineInfo->mVersion : 0;
    if (engineInfo != nullptr)
    {
        copy.mParameterNumber = engineInfo->mParameterNumber;
        copy.mOutputNumber = engineInfo->mOutputNumber;
        copy.mInputNumber = engineInfo->mInputNumber;
        if (!baseInfoOnly && version >= 2 && version <= 9)
        {
            copy.mFeedbackStreamNumber = engineInfo->mFeedbackStreamNumber;
            copy.mBlockSize = engineInfo->mBlockSize;
            copy.mVersion = engineInfo->mVersion;
            if (version >= 4)
            {
                copy.mSideChainNumber = engineInfo->mSideChainNumber;
            }
            if (version >= 5)
            {
                copy.mHasMidiOutput = engineInfo->mHasMidiOutput;
            }
            if (version >= 6)
            {
                const Info_V6* record = static_cast<IProcessor_V6*>(processor)->GetInfoV6();
                if (record != nullptr)
                {
                    copy.mMidiOutputPortNumber = record->mMidiOutputPortNumber;
                    if (version == 9)
                    {
                        copy.mMinSampleRate = record->mMinSampleRate;
                        copy.mMaxSampleRate = record->mMaxSampleRate;
                    }
                }
            }
        }
    }
    handler.mInfo = copy;

    handler.mFeedbackBuffers.assign(copy.mFeedbackStreamNumber, std::vector<float>(kFeedbackStreamBufferSize, 0.0f));
    handler.mFeedbackTable.clear();
    for (auto& buffer : handler.mFeedbackBuffers)
    {
        handler.mFeedbackTable.push_back(buffer.data());
    }

    if (copy.mVersion >= 2)
    {
        if (copy.mMidiOutputPortNumber > kMaxMidiOutPorts)
        {
            for (int record = 0; record < 2; ++record)
            {
                PH_LOG("midi", CLog::eError, "The engine requires ", copy.mMidiOutputPortNumber,
                       " slot midi outputs, but ProcessDataWithBuffers supports a maximum of ", kMaxMidiOutPorts);
            }
        }
        Info_V6 prepared = copy;
        if (prepared.mBlockSize == 0 || prepared.mBlockSize >= kRebufferizerBufferSize)
        {
            prepared.mBlockSize = kReferenceBlockSize;
        }
        rebufferizer.Prepare(prepared, idOffset);
    }
    handler.mInitialized = true;
    return true;
}

bool ProcessorHandler::Terminate()
{
    if (!mInitialized)
    {
        PH_LOG("process", CLog::eError, "ERROR : Handler is not initialized, always call initialize first");
        return false;
    }
    if (mProcessor != nullptr && !mProcessor->Terminate())
    {
        return false;
    }
    mNameTable.clear();
    mIdTable.clear();
    mInitialized = false;
    return true;
}

void ProcessorHandler::Log(const char* message, int32_t level)
{
    const int32_t logLevel = level == eLogWarning ? CLog::eWarning : level == eLogError ? CLog::eError : CLog::eNotice;
    PH_LOG("external", logLevel, message != nullptr ? message : "");
}

void ProcessorHandler::DumpData(const void* data, size_t size)
{
    const std::time_t now = std::time(nullptr);
    char text[64] = {};
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(text, sizeof(text), "%a %b %e %H:%M:%S %Y", &local);
    std::string fileName;
    for (const char* c = text; *c != '\0'; ++c)
    {
        if (*c != ' ' && *c != '\n' && *c != '\r')
        {
            fileName += *c;
        }
    }
    fileName += ".dumplog";
    const std::string folder = GetDumpFolder();
    if (folder.empty())
    {
        PH_LOG("external", CLog::eError, "File failed to open", fileName);
        return;
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    fileName = folder + fileName;
    PH_LOG("external", CLog::eNotice, "Dump data in file ", fileName);
    std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
    if (!file.is_open())
    {
        PH_LOG("external", CLog::eError, "File failed to open", fileName);
        return;
    }
    if (data != nullptr)
    {
        const auto* bytes = static_cast<const char*>(data);
        file.write(bytes, static_cast<std::streamsize>(strnlen(bytes, size)));
    }
}

std::string ProcessorHandler::GetDumpFolder()
{
    const std::string userData = GetUserDataFolder();
    return userData.empty() ? std::string() : userData + "Quorvel/Logs/";
}

bool ProcessorHandler::TrackAsyncLoad()
{
    if (mInfo.mVersion < 7 || mProcessor == nullptr)
    {
        return false;
    }
    const bool loading = static_cast<IProcessor_V7*>(mProcessor)->IsLoading();
    if (loading != mLoading)
    {
        if (loading)
        {
            mLoadStart = std::chrono::steady_clock::now();
        }
        else
        {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - mLoadStart)
                    .count();
            PH_LOG("timing", CLog::eNotice, mName, ": async load duration: ", ms, " ms.");
            if (mStats != nullptr)
            {
                const std::string label = mName + ": async load duration";
                mStats->RecordValue(label.c_str(), "ms", static_cast<float>(ms));
            }
        }
    }
    mLoading = loading;
    return loading;
}

uint64_t ProcessorHandler::LogDroppedEntries()
{
    uint64_t total = 0;
    if (const uint64_t lost = mDroppedEngineOutParams.exchange(0, std::memory_order_relaxed); lost != 0)
    {
        PH_LOG("", CLog::eError, "Failed to push parameters from engine, queue is full. ", lost, " packets lost.");
        total += lost;
    }
    if (const uint64_t unset = mUnsetIdChanges.exchange(0, std::memory_order_relaxed); unset != 0)
    {
        PH_LOG("process", CLog::eError, "Trying to send param id -1 to engine");
        total += unset;
    }
    if (const uint64_t lost = mDroppedEngineMidiOut.exchange(0, std::memory_order_relaxed); lost != 0)
    {
        PH_LOG("process", CLog::eError, "Failed to push Midi Output from engine, queue is full. ", lost,
               " packets lost.");
        total += lost;
    }
    const Rebufferizer::SDropCounts counts = mRebufferizer.TakeDropCounts();
    if (counts.mUnknownPort != 0)
    {
        PH_LOG("midi", CLog::eError, "Trying to access a midi output buffer for an unknown slot");
    }
    const uint64_t lists =
        counts.mParamChanges + counts.mMidiIn + counts.mMidiOut + counts.mOutParams + counts.mRemembered;
    if (lists != 0)
    {
        PH_LOG("process", CLog::eError, "Engine block lists full: ", lists, " entries dropped.");
    }
    return total + lists + counts.mUnknownPort;
}

// --- Processing -----------------------------------------------------------------------------------------------------

uint32_t ProcessorHandler::GetLatencySamples() const
{
    if (!mInitialized || mInfo.mVersion < 2)
    {
        return 0;
    }
    return mRebufferizer.GetLatencySamples();
}

bool ProcessorHandler::Process(EngineProcessData& data)
{
    if (!mInitialized || mProcessor == nullptr)
    {
        return false;
    }
    const uint32_t version = mInfo.mVersion;
    if (version <= 1)
    {
        return mProcessor->Process(&data);
    }
    if (version > 9)
    {
        return false;
    }
    const std::optional<uint32_t> fixed = mRebufferizer.GetFixedBlockSize();
    if (fixed && data.mNumFrames != *fixed)
    {
        QLOG_ERROR("process", "Standalone error: called setUpProcessing with a buffer size of ", *fixed,
                   ", but called process with a buffer size of ", data.mNumFrames, ".");
        return false;
    }
    auto* engine = static_cast<IProcessor_V2*>(mProcessor);
    const uint32_t offset = mRebufferizer.GetIdOffset();
    if (data.mData != nullptr)
    {
        for (uint32_t i = 0; i < data.mDataCount; ++i)
        {
            const DataChange& change = data.mData[i];
            if (change.mId != kInvalidParameterId && change.mId >= offset)
            {
                const auto size = static_cast<uint32_t>(change.mSize);
                engine->SetParameterData(change.mId - offset, change.mData, size);
            }
        }
    }

    SBlockContext context{this, mProcessor, offset, version};
    const bool result =
        mRebufferizer.Process(data, &context, &SBlockContext::ReadValue, &context, &SBlockContext::RunBlock);

    const DataPacket* packets = nullptr;
    int32_t packetCount = 0;
    if (engine->GetOutputDataPackets(&packets, &packetCount) && packets != nullptr && packetCount > 0)
    {
        data.mOutData = const_cast<DataChange*>(packets);
        data.mOutDataCount = static_cast<uint32_t>(packetCount);
        if (offset != 0)
        {
            for (int32_t i = 0; i < packetCount; ++i)
            {
                data.mOutData[i].mId += offset;
            }
        }
    }
    if (mInfo.mHasMidiOutput == 0)
    {
        const MidiPacket* events = nullptr;
        int32_t count = 0;
        const bool ok = engine->GetOutputMidiEvents(&events, &count);
        data.mMidiOutCount = 0;
        if (ok && events != nullptr && count > 0 && data.mMidiOut != nullptr)
        {
            const uint32_t total = static_cast<uint32_t>(count);
            const uint32_t taken = std::min(total, kMaxMidiEvents);
            std::copy(events, events + taken, data.mMidiOut);
            data.mMidiOutCount = taken;
            if (total > taken)
            {
                mDroppedEngineMidiOut.fetch_add(total - taken, std::memory_order_relaxed);
            }
        }
    }
    return result;
}

bool ProcessorHandler::ProcessPreProcessor(EngineProcessData&)
{
    return false;
}

bool ProcessorHandler::SetUpProcessing(float* sampleRate)
{
    if (!mInitialized || mProcessor == nullptr || sampleRate == nullptr)
    {
        PH_LOG("init", CLog::eError, "ProcessorHandler : audio engine not yet initialized");
        return false;
    }
    const uint32_t version = mInfo.mVersion;
    if (version >= 2 && version <= 9)
    {
        const uint32_t blockSize = static_cast<IProcessor_V2*>(mProcessor)->GetBlockSize(*sampleRate);
        if (blockSize > kMaxEngineBlockSize - 1)
        {
            PH_LOG("process", CLog::eError, "New buffer size (", blockSize, ") is bigger than max allowed (",
                   kMaxEngineBlockSize, ")");
            return false;
        }
        if (version >= 4)
        {
            mInfo.mBlockSize = blockSize;
            // The engine's own record takes the block length too.
            if (version >= 6)
            {
                if (const Info_V6* record = static_cast<IProcessor_V6*>(mProcessor)->GetInfoV6())
                {
                    const_cast<Info_V6*>(record)->mBlockSize = blockSize;
                }
            }
            else if (const SInfoFields_V5* fields = mProcessor->GetInfo())
            {
                const_cast<SInfoFields_V5*>(fields)->mBlockSize = blockSize;
            }
        }
        mRebufferizer.SetBlockSize(blockSize);
        PH_LOG("process", CLog::eNotice, "Changed rebufferized buffer size to ", blockSize, " samples");
    }
    PH_LOG("process", CLog::eNotice, "SetUpProcessing to audio engine, samplerate=", *sampleRate);
    return mProcessor->SetUpProcessing(sampleRate);
}

bool ProcessorHandler::SetFixedBlockSize(std::optional<uint32_t> blockSize)
{
    return mRebufferizer.SetFixedBlockSize(blockSize);
}

void ProcessorHandler::Reset()
{
    mRebufferizer.Reset();
}

const ParameterInfoTable& ProcessorHandler::GetParameterInfos(int32_t)
{
    return mIdTable;
}

// --- Parameter exchange ---------------------------------------------------------------------------------------------

bool ProcessorHandler::ScaleParamValueToIProcessor(const ParameterDescriptor& descriptor, uint32_t engineValueCount,
                                                   float* out, float value)
{
    *out = value;
    if (!descriptor.mIsList)
    {
        return true;
    }
    const ItemList& list = descriptor.GetItemList();
    const auto count = static_cast<int64_t>(list.mNames.size());
    int64_t index = 0;
    if (count >= 1)
    {
        index = std::max<int64_t>(0, std::min<int64_t>(count - 1, static_cast<int64_t>(count * value)));
    }
    if (!list.mAutomaticValues)
    {
        if (index >= static_cast<int64_t>(list.mValues.size()))
        {
            QLOG_ERROR("parameters", "wrong value to map", "\n[LOG] ## desc_value_mapped = ", index,
                       "\n[LOG] ## processor_values_size = ", list.mValues.size());
            return false;
        }
        index = list.mValues[static_cast<size_t>(index)];
    }
    const int64_t m = engineValueCount != 0 ? engineValueCount : count;
    if (index < m)
    {
        *out = m == 1 ? 0.0f : static_cast<float>(index) / static_cast<float>(m - 1);
        return true;
    }
    QLOG_ERROR("parameters", "wrong value to map", "\n[LOG] ## desc.mName = ", descriptor.mName,
               "\n[LOG] ## desc_value_mapped = ", index, "\n[LOG] ## inProcessorValueNb = ", m);
    return false;
}

float ProcessorHandler::ScaleIProcessorValueToParam(const ParameterDescriptor& descriptor, uint32_t engineValueCount,
                                                    float engineValue)
{
    if (!descriptor.mIsList)
    {
        return engineValue;
    }
    const ItemList& list = descriptor.GetItemList();
    const auto names = static_cast<int64_t>(list.mNames.size());
    const int64_t m = engineValueCount != 0 ? engineValueCount : names;
    int64_t index = 0;
    if (m >= 1)
    {
        index = std::max<int64_t>(0, std::min<int64_t>(m - 1, static_cast<int64_t>(m * engineValue)));
    }
    for (size_t k = 0; k < list.mValues.size(); ++k)
    {
        if (list.mValues[k] == index)
        {
            return names <= 1 ? 0.0f : static_cast<float>(k) / static_cast<float>(names - 1);
        }
    }
    QLOG_ERROR("parameters", "wrong value to map", "\n[LOG] ## inDesc.mName = ", descriptor.mName,
               "\n[LOG] ## processor_values_size = ", list.mValues.size(), "\n[LOG] ## processor_int = ", index,
               "\n[LOG] ## inProcessorValueNb = ", engineValueCount);
    return 0.0f;
}

bool ProcessorHandler::ScaleParamValueForEngine(ProcessorHandler& handler, const ParameterDescriptor& descriptor,
                                                float* value)
{
    if (!descriptor.mIsList)
    {
        return true;
    }
    uint32_t count = 0;
    const auto engineId = static_cast<uint32_t>(descriptor.mProcessorParamId);
    if (descriptor.mEngineTarget == eEnginePreProcessor)
    {
        count = handler.GetPreProcessorValueCount(engineId);
    }
    else if (!handler.mNoValueCounts)
    {
        const auto found = handler.mIdTable.find(engineId);
        count = found != handler.mIdTable.end() ? found->second.mValueCount : 0;
    }
    return ScaleParamValueToIProcessor(descriptor, count, value, *value);
}

bool ProcessorHandler::CreateParameterPacket(const ParameterDescriptor& descriptor, ParamChange& entry, float value)
{
    entry.mId = static_cast<uint32_t>(descriptor.mProcessorParamId);
    entry.mSampleOffset = 0;
    if (!mInitialized)
    {
        QLOG_ERROR("internal", " The ProcessorHandler is not initialized ");
        return false;
    }
    const ParameterInfoTable& table = GetParameterInfos(descriptor.mEngineTarget == eEnginePreProcessor ? 1 : 0);
    const auto found = table.find(entry.mId);
    if (found == table.end())
    {
        QLOG_ERROR("internal", "processor param id ", descriptor.mProcessorParamId, " (", descriptor.mName,
                   ") not found on audio engine (map size is ", table.size(), ") '", mName, "'");
        return false;
    }
    if (!found->second.mHasName)
    {
        QLOG_ERROR("process", "error paramid unknown");
        return false;
    }
    float mapped = -1.0f;
    if (!ScaleParamValueToIProcessor(descriptor, found->second.mValueCount, &mapped, value))
    {
        QLOG_ERROR("parameters", "couldnot map");
    }
    entry.mValue = mapped;
    return true;
}

bool ProcessorHandler::SetParameterValue(const ParameterDescriptor& descriptor, float value)
{
    if (!mInitialized || mProcessor == nullptr)
    {
        return false;
    }
    return mProcessor->SetParameterValue(static_cast<uint32_t>(descriptor.mProcessorParamId), value);
}

bool ProcessorHandler::GetParameterValue(uint32_t id, float* value)
{
    if (!mInitialized || mProcessor == nullptr)
    {
        return false;
    }
    return mProcessor->GetParameterValue(id, value);
}

bool ProcessorHandler::SetParameterData(uint32_t id, const void* data, uint32_t* size)
{
    if (!mInitialized || mProcessor == nullptr || size == nullptr)
    {
        return false;
    }
    return mProcessor->SetParameterData(id, data, *size);
}

bool ProcessorHandler::GetParameterData(uint32_t id, void* buffer, uint32_t* size)
{
    if (!mInitialized || mProcessor == nullptr)
    {
        return false;
    }
    return mProcessor->GetParameterData(id, buffer, size);
}

bool ProcessorHandler::ApplyParameterChange(const ParamChange& change)
{
    if (!mInitialized || mProcessor == nullptr)
    {
        return false;
    }
    mProcessor->SetParameterValue(change.mId, change.mValue);
    return mTransitionTriggers.count(change.mId) != 0;
}

// --- Pre-processor slots: a plain handler has none ------------------------------------------------------------------

bool ProcessorHandler::IsPreProcessorParam(uint32_t)
{
    return false;
}

std::optional<uint32_t> ProcessorHandler::FindParamIdByName(const std::string&)
{
    return std::nullopt;
}

void ProcessorHandler::SetLinkedParamId(uint32_t id, uint32_t linkedId)
{
    mLinkedParamIds[id] = linkedId;
}

bool ProcessorHandler::IsPreProcessorActive()
{
    return false;
}

uint32_t ProcessorHandler::GetPreProcessorValueCount(uint32_t)
{
    return 0;
}

void ProcessorHandler::SetPreProcessor(PreProcessorHandler*) {}

void ProcessorHandler::SetPreProcessorActive(bool) {}

void ProcessorHandler::AddSendDuringTransitionParam(uint32_t) {}

void ProcessorHandler::AddTransitionTriggerParam(uint32_t id)
{
    mTransitionTriggers.insert(id);
}

} // namespace Quorvel::WrapperLib
