#pragma once

#include "processorsdk/tools/EngineBlockSize.h"
#include "processorsdk/tools/IProcessorHandler.h"
#include "processorsdk/tools/ProcessorDefines.h"
#include "processorsdk/tools/ProcessorInfo.h"
#include "processorsdk/tools/ProcessorRecords.h"

#include <cstdint>
#include <memory>
#include <stdexcept>

// The engine processor interface. The host calls a processor only through these virtual operations, by slot, so the
// declaration order below is the contract: each interface level appends its slots after those of its base, and a
// slot is never moved, removed or re-typed.
//
// Slot | operation                  | level         Slot | operation                  | level
//    0 | GetInfo                    | IProcessor      20 | OnTerminate                | IProcessor_V2
//    1 | Process                    | IProcessor      21 | Reserved21                 | IProcessor_V2
//    2 | SetUpProcessing            | IProcessor      22 | ClearEvents                | IProcessor_V2
//    3 | Initialize                 | IProcessor      23 | BeginEvents                | IProcessor_V2
//    4 | Terminate                  | IProcessor      24 | GetOutputParameterChanges  | IProcessor_V2
//    5 | Reserved5                  | IProcessor      25 | GetOutputDataPackets       | IProcessor_V2
//    6 | Reserved6                  | IProcessor      26 | GetOutputMidiEvents        | IProcessor_V2
//    7 | GetParameterValue          | IProcessor      27 | GetBlockSize               | IProcessor_V2
//    8 | SetParameterValue          | IProcessor      28 | Process_V3                 | IProcessor_V3
//    9 | GetParameterData           | IProcessor      29 | Process_V4                 | IProcessor_V4
//   10 | SetParameterData           | IProcessor      30 | GetTotalBlockSize          | IProcessor_V4
//   11 | GetParameterName           | IProcessor      31 | GetExtraBlockSize          | IProcessor_V4
//   12 | GetParameterIdAndName      | IProcessor      32 | Process_V6                 | IProcessor_V6
//   13 | destructor (complete)      | IProcessor      33 | Reserved33                 | IProcessor_V6
//   14 | destructor (deleting)      | IProcessor      34 | Reserved34                 | IProcessor_V6
//   15 | GetInfoVersion             | IProcessor      35 | GetInfoV6                  | IProcessor_V6
//   16 | GetNumParameters           | IProcessor      36 | IsLoading                  | IProcessor_V7
//   17 | Process_V2                 | IProcessor_V2   37 | ProcessPendingEvents       | IProcessor_V7
//   18 | AddMidiEvent               | IProcessor_V2   38 | Process_V8                 | IProcessor_V8
//   19 | OnInitialize               | IProcessor_V2   39 | Reserved39                 | IProcessor_V9
// IProcessor_V5 adds no slot (its version only extends the description record).
//
// The process entry the host calls depends on the processor's mVersion: Process (0, 1), Process_V2 (2), Process_V3
// (3), Process_V4 (4, 5), Process_V6 (6, 7), Process_V8 (8, 9).
//
// IProcessor_V6 is the first level with data members and default bodies; a processor derives from IProcessor_V9. The
// host destroys a processor with delete (slot 14): a processor placed in storage of its own (an aligned allocation)
// must bring the matching class-specific operator delete.

namespace Quorvel::Processor
{

namespace Detail
{
struct ProcessorLayout;
} // namespace Detail

class IProcessor
{
public:
    // Address of the description fields (mParameterNumber first); the fields of the processor's mVersion layout are
    // valid.
    virtual const SInfoFields_V5* GetInfo() = 0;
    // Whole-block entry of versions 0 and 1.
    virtual bool Process(EngineProcessData* data) = 0;
    // Prepares processing at *sampleRate (not modified); true when the processor is ready to render.
    virtual bool SetUpProcessing(float* sampleRate) = 0;
    // Keeps the host (for its Log calls) and publishes mParameterNumber.
    virtual bool Initialize(IProcessorHandler* host) = 0;
    virtual bool Terminate() = 0;
    virtual bool Reserved5() = 0;
    virtual bool Reserved6() = 0;
    virtual bool GetParameterValue(uint32_t id, float* value) = 0;
    virtual bool SetParameterValue(uint32_t id, float value) = 0;
    // Copies the parameter's data into buffer when it fits in *size; stores the data size in *size.
    virtual bool GetParameterData(uint32_t id, void* buffer, uint32_t* size) = 0;
    virtual bool SetParameterData(uint32_t id, const void* data, uint32_t size) = 0;
    virtual bool GetParameterName(uint32_t id, ParameterInfo* info) = 0;
    virtual bool GetParameterIdAndName(uint32_t index, uint32_t* id, ParameterInfo* info) = 0;

    virtual ~IProcessor() = default;

    virtual uint32_t GetInfoVersion() = 0;
    virtual uint32_t GetNumParameters() = 0;
};

class IProcessor_V2 : public IProcessor
{
public:
    virtual bool Process_V2(EngineProcessData* data) = 0;
    // Queues one MIDI event for the next block (only the three message bytes are read).
    virtual bool AddMidiEvent(const MidiPacket* packet) = 0;
    virtual bool OnInitialize() = 0;
    virtual bool OnTerminate() = 0;
    virtual bool Reserved21() = 0;
    virtual bool ClearEvents() = 0;
    virtual bool BeginEvents() = 0;
    // The output lists stay owned by the processor and valid until the next block; true only when count > 0.
    virtual bool GetOutputParameterChanges(const ParamChange** list, int32_t* count) = 0;
    virtual bool GetOutputDataPackets(const DataPacket** list, int32_t* count) = 0;
    virtual bool GetOutputMidiEvents(const MidiPacket** list, int32_t* count) = 0;
    // Engine block length at a sample rate (see ComputeEngineBlockSize).
    virtual uint32_t GetBlockSize(float sampleRate) = 0;
};

class IProcessor_V3 : public IProcessor_V2
{
public:
    virtual bool Process_V3(EngineProcessData* data) = 0;
};

class IProcessor_V4 : public IProcessor_V3
{
public:
    virtual bool Process_V4(EngineProcessData* data) = 0;
    virtual uint32_t GetTotalBlockSize() = 0;
    virtual uint32_t GetExtraBlockSize() = 0;
};

class IProcessor_V5 : public IProcessor_V4
{
};

class IProcessor_V6 : public IProcessor_V5
{
public:
    // Takes ownership of the processor's description record (required) and derives the version 3, 4 and 5 copies
    // from it (versions 3, 4 and 5, the record's other values, mParameterNumber 0 until Initialize).
    explicit IProcessor_V6(std::unique_ptr<Info_V6> info)
    {
        if (!info)
        {
            throw std::invalid_argument("IProcessor_V6 needs its description record");
        }
        mInfoV3 = CopyDescription<SInfoFields_V3>(*info, 3);
        mInfoV4 = CopyDescription<SInfoFields_V4>(*info, 4);
        mInfoV4.mSideChainNumber = info->mSideChainNumber;
        mInfoV5 = CopyDescription<SInfoFields_V5>(*info, 5);
        mInfoV5.mSideChainNumber = info->mSideChainNumber;
        mInfoV5.mHasMidiOutput = info->mHasMidiOutput;
        mInfoV6 = info.release();
    }

    ~IProcessor_V6() override { delete mInfoV6; }

    IProcessor_V6(const IProcessor_V6&) = delete;
    IProcessor_V6& operator=(const IProcessor_V6&) = delete;

    // --- Default bodies of the earlier levels ---------------------------------------------------------------------
    const SInfoFields_V5* GetInfo() override
    {
        return reinterpret_cast<const SInfoFields_V5*>(&mInfoV6->mParameterNumber);
    }
    bool Process(EngineProcessData*) override { return false; }
    // Publishes GetNumParameters in the record and the three copies, keeps the host, then OnInitialize.
    bool Initialize(IProcessorHandler* host) override
    {
        const uint32_t parameterNumber = GetNumParameters();
        mInfoV6->mParameterNumber = parameterNumber;
        mInfoV5.mParameterNumber = parameterNumber;
        mInfoV4.mParameterNumber = parameterNumber;
        mInfoV3.mParameterNumber = parameterNumber;
        mHandler = host;
        return OnInitialize();
    }
    bool Terminate() override { return OnTerminate(); }
    bool Reserved5() override { return true; }
    bool Reserved6() override { return true; }
    uint32_t GetInfoVersion() override { return mInfoV6->mVersion; }
    bool Process_V2(EngineProcessData*) override { return false; }
    bool OnInitialize() override { return true; }
    bool OnTerminate() override { return true; }
    bool Reserved21() override { return false; }
    bool BeginEvents() override { return true; }
    bool Process_V3(EngineProcessData*) override { return false; }
    bool Process_V4(EngineProcessData*) override { return false; }
    uint32_t GetTotalBlockSize() override { return mInfoV6->mBlockSize + GetExtraBlockSize(); }
    uint32_t GetExtraBlockSize() override { return 0; }

    // --- Slots of this level --------------------------------------------------------------------------------------
    virtual bool Process_V6(EngineProcessData* data) = 0;
    virtual void Reserved33() {}
    virtual void Reserved34() {}
    virtual const Info_V6* GetInfoV6() { return mInfoV6; }

protected:
    friend struct Detail::ProcessorLayout;

    // The fields every description version shares, without the parameter count (published by Initialize).
    template <typename Fields>
    static Fields CopyDescription(const Info_V6& info, uint32_t version)
    {
        Fields fields;
        fields.mOutputNumber = info.mOutputNumber;
        fields.mInputNumber = info.mInputNumber;
        fields.mFeedbackStreamNumber = info.mFeedbackStreamNumber;
        fields.mBlockSize = info.mBlockSize;
        fields.mVersion = version;
        return fields;
    }

    SInfoFields_V3 mInfoV3;
    // The host handed to Initialize (null before); the engine calls only its Log.
    IProcessorHandler* mHandler = nullptr;
    SInfoFields_V4 mInfoV4;
    SInfoFields_V5 mInfoV5;
    // Owned; never null.
    Info_V6* mInfoV6 = nullptr;
};

class IProcessor_V7 : public IProcessor_V6
{
public:
    using IProcessor_V6::IProcessor_V6;

    // True while the processor still loads resources; may be called from another thread than the processing one.
    virtual bool IsLoading() = 0;
    // Lets the processor handle queued work (note starts waiting for samples, loaded samples).
    virtual void ProcessPendingEvents() = 0;
};

class IProcessor_V8 : public IProcessor_V7
{
public:
    using IProcessor_V7::IProcessor_V7;

    // Process entry of versions 8 and 9: renders one engine block of data->mNumFrames samples.
    virtual bool Process_V8(EngineProcessData* data) = 0;
};

class IProcessor_V9 : public IProcessor_V8
{
public:
    using IProcessor_V8::IProcessor_V8;

    virtual bool Reserved39() = 0;
};

// --- Layout ---------------------------------------------------------------------------------------------------------

static_assert(sizeof(IProcessor) == sizeof(void*));
static_assert(sizeof(IProcessor_V5) == sizeof(void*));
static_assert(sizeof(IProcessor_V6) == 112);
static_assert(sizeof(IProcessor_V9) == 112);
static_assert(alignof(IProcessor_V9) == 8);

QUORVEL_PROCESSOR_BEGIN_LAYOUT_CHECKS
namespace Detail
{
// Reads the offsets of the protected members.
struct ProcessorLayout
{
    static constexpr size_t kInfoV3 = offsetof(IProcessor_V6, mInfoV3);
    static constexpr size_t kHandler = offsetof(IProcessor_V6, mHandler);
    static constexpr size_t kInfoV4 = offsetof(IProcessor_V6, mInfoV4);
    static constexpr size_t kInfoV5 = offsetof(IProcessor_V6, mInfoV5);
    static constexpr size_t kInfoV6 = offsetof(IProcessor_V6, mInfoV6);
};
static_assert(ProcessorLayout::kInfoV3 == 8);
static_assert(ProcessorLayout::kHandler == 32);
static_assert(ProcessorLayout::kInfoV4 == 40);
static_assert(ProcessorLayout::kInfoV5 == 68);
static_assert(ProcessorLayout::kInfoV6 == 104);
} // namespace Detail
QUORVEL_PROCESSOR_END_LAYOUT_CHECKS

} // namespace Quorvel::Processor
