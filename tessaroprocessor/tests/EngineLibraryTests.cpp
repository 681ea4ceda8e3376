// The engine library as the plug-in uses it: opened by absolute path at run time, entered through its one exported
// function, and driven through the factory and processor interfaces only.

#include "processorsdk/tools/IProcessor.h"
#include "processorsdk/tools/IProcessorFactory.h"
#include "processorsdk/tools/ProcessorRecords.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace Quorvel::Processor;

constexpr uint32_t kEngineParameterCount = 108692;

struct FactoryDeleter
{
    void operator()(IProcessorFactory* factory) const { delete factory; }
};
struct ProcessorDeleter
{
    void operator()(IProcessor* processor) const { delete processor; }
};
using FactoryPtr = std::unique_ptr<IProcessorFactory, FactoryDeleter>;
// The host checks mVersion and then drives the processor through the version 9 interface.
using ProcessorPtr = std::unique_ptr<IProcessor_V9, ProcessorDeleter>;

ProcessorPtr CreateProcessor(IProcessorFactory& factory)
{
    IProcessor* processor = factory.CreateProcessor();
    if (processor != nullptr && processor->GetInfoVersion() < kProcessorInterfaceVersion)
    {
        ADD_FAILURE() << "processor of version " << processor->GetInfoVersion();
    }
    return ProcessorPtr(static_cast<IProcessor_V9*>(processor));
}

class EngineLibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mLibrary = dlopen(TESSARO_ENGINE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(mLibrary, nullptr) << dlerror();
        mEntry = reinterpret_cast<GetProcessorFactoryFunc>(dlsym(mLibrary, kGetProcessorFactoryName));
        ASSERT_NE(mEntry, nullptr);
    }
    void TearDown() override
    {
        if (mLibrary != nullptr)
        {
            dlclose(mLibrary);
        }
    }

    FactoryPtr NewFactory()
    {
        FactoryPtr factory(mEntry());
        EXPECT_NE(factory, nullptr);
        return factory;
    }

    // A processor as the host prepares it: created, initialised without a host, set up at `rate`.
    ProcessorPtr NewReadyProcessor(IProcessorFactory& factory, float rate)
    {
        ProcessorPtr processor = CreateProcessor(factory);
        EXPECT_NE(processor, nullptr);
        if (processor != nullptr)
        {
            EXPECT_TRUE(processor->Initialize(nullptr));
            EXPECT_TRUE(processor->SetUpProcessing(&rate));
        }
        return processor;
    }

    void* mLibrary = nullptr;
    GetProcessorFactoryFunc mEntry = nullptr;
};

// The text at a byte offset of the factory object, read like the host does: terminated within its 256 bytes.
std::string FactoryText(const IProcessorFactory& factory, size_t offset)
{
    const char* field = reinterpret_cast<const char*>(&factory) + offset;
    const void* end = std::memchr(field, '\0', kFactoryTextSize);
    EXPECT_NE(end, nullptr) << "field at " << offset << " is not terminated";
    return end != nullptr ? std::string(field, static_cast<const char*>(end)) : std::string();
}

// "major.minor.patch.build": four non-empty groups of digits.
bool IsFourPartVersion(const std::string& text)
{
    int groups = 0;
    size_t start = 0;
    while (start <= text.size())
    {
        const size_t dot = std::min(text.find('.', start), text.size());
        if (dot == start || text.find_first_not_of("0123456789", start) < dot)
        {
            return false;
        }
        ++groups;
        start = dot + 1;
    }
    return groups == 4;
}

TEST_F(EngineLibraryTest, EachCallGivesANewFactoryWithTheEngineTexts)
{
    FactoryPtr first = NewFactory();
    FactoryPtr second = NewFactory();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
    for (const IProcessorFactory* factory : {first.get(), second.get()})
    {
        const std::string version = FactoryText(*factory, 8);
        EXPECT_TRUE(IsFourPartVersion(version)) << version;
        EXPECT_EQ(version, "1.0.0.6835");
        EXPECT_EQ(FactoryText(*factory, 264), "Quorvel");
        EXPECT_EQ(FactoryText(*factory, 520), "Tessaro");
    }

    // A processor outlives the factory that made it and the other factory stays usable.
    ProcessorPtr processor = CreateProcessor(*first);
    ASSERT_NE(processor, nullptr);
    first.reset();
    EXPECT_EQ(processor->GetInfoVersion(), 9u);
    EXPECT_EQ(second->GetInterfaceVersion(), 9u);
    EXPECT_EQ(FactoryText(*second, 520), "Tessaro");
}

TEST_F(EngineLibraryTest, OnlyTheFactoryEntryIsFound)
{
    EXPECT_EQ(dlsym(mLibrary, kGetPreProcessorFactoryName), nullptr) << "the engine runs without a pre-processor";
}

TEST_F(EngineLibraryTest, TheDescriptionRecordBeforeAndAfterInitialize)
{
    FactoryPtr factory = NewFactory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->GetInterfaceVersion(), 9u);
    ProcessorPtr processor = CreateProcessor(*factory);
    ASSERT_NE(processor, nullptr);

    const Info_V6* info = processor->GetInfoV6();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->mParameterNumber, 0u);
    EXPECT_EQ(info->mOutputNumber, 2u);
    EXPECT_EQ(info->mInputNumber, 0u);
    EXPECT_EQ(info->mFeedbackStreamNumber, 107u);
    EXPECT_EQ(info->mBlockSize, 44u);
    EXPECT_EQ(info->mVersion, 9u);
    EXPECT_EQ(info->mSideChainNumber, 0u);
    EXPECT_EQ(info->mHasMidiOutput, 1u);
    EXPECT_EQ(info->mMidiOutputPortNumber, 0u);
    EXPECT_EQ(info->mMinSampleRate, 44100.0f);
    EXPECT_EQ(info->mMaxSampleRate, 384000.0f);
    // GetInfo is the view of the same fields.
    EXPECT_EQ(reinterpret_cast<const void*>(processor->GetInfo()),
              reinterpret_cast<const void*>(&info->mParameterNumber));
    EXPECT_EQ(processor->GetInfo()->mVersion, 9u);

    EXPECT_EQ(processor->GetNumParameters(), kEngineParameterCount);
    ASSERT_TRUE(processor->Initialize(nullptr));
    EXPECT_EQ(info->mParameterNumber, kEngineParameterCount);
    EXPECT_EQ(processor->GetInfo()->mParameterNumber, kEngineParameterCount);
    EXPECT_EQ(processor->GetTotalBlockSize(), 44u);
    EXPECT_EQ(processor->GetExtraBlockSize(), 0u);
    EXPECT_TRUE(processor->Terminate());
}

TEST_F(EngineLibraryTest, BlockLengthFollowsTheSampleRate)
{
    FactoryPtr factory = NewFactory();
    ASSERT_NE(factory, nullptr);
    ProcessorPtr processor = CreateProcessor(*factory);
    ASSERT_NE(processor, nullptr);
    const std::pair<float, uint32_t> cases[] = {{22050.0f, 44}, {44100.0f, 44},   {48000.0f, 48},  {88200.0f, 88},
                                                {96000.0f, 96}, {192000.0f, 192}, {500000.0f, 384}};
    for (const auto& [rate, blockSize] : cases)
    {
        EXPECT_EQ(processor->GetBlockSize(rate), blockSize) << rate;
    }
}

TEST_F(EngineLibraryTest, AProcessedBlockIsFinite)
{
    FactoryPtr factory = NewFactory();
    ASSERT_NE(factory, nullptr);
    for (const float rate : {44100.0f, 96000.0f})
    {
        ProcessorPtr processor = NewReadyProcessor(*factory, rate);
        ASSERT_NE(processor, nullptr);
        const uint32_t frames = processor->GetBlockSize(rate);

        std::vector<std::vector<float>> outputs(2, std::vector<float>(frames, std::nanf("")));
        std::vector<std::vector<float>> feedback(107, std::vector<float>(kFeedbackStreamBufferSize, std::nanf("")));
        std::vector<float*> outputPointers = {outputs[0].data(), outputs[1].data()};
        std::vector<float*> feedbackPointers;
        for (auto& stream : feedback)
        {
            feedbackPointers.push_back(stream.data());
        }
        EngineProcessData data;
        data.mOutputs = outputPointers.data();
        data.mNumOutputs = 2;
        data.mNumFrames = frames;
        data.mFeedback = feedbackPointers.data();
        data.mFeedbackCount = 107;
        data.mSampleRateV3 = rate;

        ASSERT_TRUE(processor->ClearEvents());
        ASSERT_TRUE(processor->BeginEvents());
        const MidiPacket noteOn = MakeMidiPacket(0x90, 60, 100);
        ASSERT_TRUE(processor->AddMidiEvent(&noteOn));
        for (int block = 0; block < 4; ++block)
        {
            ASSERT_TRUE(processor->Process_V8(&data)) << rate;
            ASSERT_TRUE(processor->ClearEvents());
        }
        for (const auto& channel : outputs)
        {
            for (const float sample : channel)
            {
                ASSERT_TRUE(std::isfinite(sample)) << rate;
            }
        }
        for (const auto& stream : feedback)
        {
            for (uint32_t frame = 0; frame < frames; ++frame)
            {
                ASSERT_TRUE(std::isfinite(stream[frame])) << rate;
            }
        }
        EXPECT_LE(data.mMidiOutCount, 256u);

        const ParamChange* changes = nullptr;
        int32_t count = -1;
        processor->GetOutputParameterChanges(&changes, &count);
        EXPECT_GE(count, 0);
        EXPECT_LE(count, 128);
        EXPECT_TRUE(processor->Terminate());
    }
}

TEST_F(EngineLibraryTest, ToolTipPairAndUnknownIdsAtTheInterface)
{
    FactoryPtr factory = NewFactory();
    ASSERT_NE(factory, nullptr);
    ProcessorPtr processor = NewReadyProcessor(*factory, 44100.0f);
    ASSERT_NE(processor, nullptr);

    ParameterInfo info;
    ASSERT_TRUE(processor->GetParameterName(108690, &info));
    EXPECT_STREQ(info.mName, "ToolTipUpdate");
    info = ParameterInfo();
    ASSERT_TRUE(processor->GetParameterName(108691, &info));
    EXPECT_STREQ(info.mName, "ToolTipText");
    EXPECT_EQ(info.mKind, ParameterInfo::eParameterKindData);
    EXPECT_EQ(info.mDataSize, 256u);
    uint32_t id = 0;
    EXPECT_FALSE(processor->GetParameterIdAndName(108692, &id, &info));

    float value = 0.5f;
    EXPECT_FALSE(processor->GetParameterValue(108692, &value));
    EXPECT_EQ(value, 0.5f);

    ASSERT_TRUE(processor->SetParameterValue(108690, 5.0f));
    const DataPacket* packets = nullptr;
    int32_t count = 0;
    ASSERT_TRUE(processor->GetOutputDataPackets(&packets, &count));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(packets[0].mId, 108691u);
    EXPECT_EQ(packets[0].mSize, 256u);
    EXPECT_TRUE(processor->Terminate());
}

TEST_F(EngineLibraryTest, TopLevelIdsTheProcessorReactsTo)
{
    FactoryPtr factory = NewFactory();
    ASSERT_NE(factory, nullptr);
    ProcessorPtr processor = NewReadyProcessor(*factory, 48000.0f);
    ASSERT_NE(processor, nullptr);

    const std::pair<uint32_t, const char*> names[] = {
        {108407, "VST3_PitchBend"}, {108412, "Panic"}, {108413, "PresetLoading"}, {108690, "ToolTipUpdate"}};
    for (const auto& [id, name] : names)
    {
        ParameterInfo info;
        ASSERT_TRUE(processor->GetParameterName(id, &info)) << id;
        EXPECT_STREQ(info.mName, name);
    }

    std::vector<float> left(48, 1.0f);
    std::vector<float> right(48, 1.0f);
    float* outputs[2] = {left.data(), right.data()};
    EngineProcessData data;
    data.mOutputs = outputs;
    data.mNumOutputs = 2;
    data.mNumFrames = 48;
    for (const auto& [id, value] : {std::pair<uint32_t, float>{108413, 1.0f}, {108413, 0.0f}, {108412, 1.0f}})
    {
        ASSERT_TRUE(processor->SetParameterValue(id, value)) << id;
        float read = -5.0f;
        ASSERT_TRUE(processor->GetParameterValue(id, &read)) << id;
        EXPECT_EQ(read, value) << id;
        ASSERT_TRUE(processor->Process_V8(&data));
        for (const float sample : left)
        {
            ASSERT_TRUE(std::isfinite(sample));
        }
    }
    EXPECT_TRUE(processor->Terminate());
}

// The dynamic symbols the library defines, as `nm -D --defined-only` lists them.
std::set<std::string> DefinedDynamicSymbols(const std::string& library)
{
    std::set<std::string> symbols;
    const std::string command = std::string(TESSARO_NM_COMMAND) + " -D --defined-only '" + library + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
    {
        ADD_FAILURE() << "cannot run " << command;
        return symbols;
    }
    char line[1024];
    while (std::fgets(line, sizeof(line), pipe) != nullptr)
    {
        // "<address> <type> <name>"
        std::istringstream fields(line);
        std::string address;
        std::string type;
        std::string name;
        if (fields >> address >> type >> name)
        {
            symbols.insert(name);
        }
        else
        {
            ADD_FAILURE() << "unexpected nm output: " << line;
        }
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return symbols;
}

TEST(EngineLibraryExports, OnlyGetProcessorFactoryIsExported)
{
    EXPECT_EQ(DefinedDynamicSymbols(TESSARO_ENGINE_LIBRARY_PATH), std::set<std::string>{"GetProcessorFactory"});
}

} // namespace
