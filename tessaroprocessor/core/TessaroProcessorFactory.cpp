#include "tessaroprocessor/core/TessaroProcessorFactory.h"

#include "basictools/Log.h"
#include "processorsdk/tools/EngineBlockSize.h"
#include "processorsdk/tools/ProcessorDefines.h"
#include "tessaroprocessor/core/DsplibProcessor.h"
#include "tessaroprocessor/core/Tessaro.h"

#include <exception>
#include <new>

namespace Quorvel::Processor
{

namespace
{

// The synthesizer every processor of the library runs.
using EngineSynth = Tessaro;
using TessaroProcessor = DsplibProcessor<EngineSynth, true>;

constexpr const char* kLogCategory = "audio_engine";

void LogCreateFailure(const char* what) noexcept
{
    try
    {
        QLOG_ERROR(kLogCategory, "TessaroProcessorFactory: cannot create a processor: ", what);
    }
    catch (...)
    {
    }
}

} // namespace

TessaroProcessorFactory::TessaroProcessorFactory() noexcept
{
    WriteText(mVersion, kTessaroEngineVersion);
    WriteText(mVendor, kTessaroEngineVendor);
    WriteText(mName, kTessaroEngineName);
}

uint32_t TessaroProcessorFactory::GetInterfaceVersion()
{
    return kProcessorInterfaceVersion;
}

IProcessor* TessaroProcessorFactory::CreateProcessor()
{
    return CreateProcessorWith(&DsplibDetail::AllocateAligned);
}

IProcessor* TessaroProcessorFactory::CreateProcessorWith(StorageAllocator allocate)
{
    try
    {
        return TessaroProcessor::Create(MakeInfo(), allocate);
    }
    catch (const std::exception& exception)
    {
        LogCreateFailure(exception.what());
    }
    catch (...)
    {
        LogCreateFailure("unknown exception");
    }
    return nullptr;
}

std::unique_ptr<Info_V6> TessaroProcessorFactory::MakeInfo()
{
    auto info = std::make_unique<Info_V6>();
    info->mParameterNumber = 0;
    info->mOutputNumber = kTessaroOutputNumber;
    info->mInputNumber = kTessaroInputNumber;
    info->mFeedbackStreamNumber = kTessaroFeedbackStreamNumber;
    info->mBlockSize = kReferenceBlockSize;
    info->mVersion = kProcessorInterfaceVersion;
    info->mSideChainNumber = kTessaroSideChainNumber;
    info->mHasMidiOutput = TessaroProcessor::kHasMidiOutput ? 1 : 0;
    info->mMidiOutputPortNumber = kTessaroMidiOutputPortNumber;
    info->mMinSampleRate = kTessaroMinSampleRate;
    info->mMaxSampleRate = kTessaroMaxSampleRate;
    return info;
}

} // namespace Quorvel::Processor
