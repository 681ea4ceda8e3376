#include "wrapperlib/src/QuorvelProcessor/ProcessDataWithBuffers.h"

namespace Quorvel::WrapperLib
{

using namespace Quorvel::Processor;

struct ProcessDataWithBuffers::SBuffers
{
    DataChange mData[kMaxDataChanges];
    MidiPacket mMidiIn[kMaxMidiEvents];
    MidiPacket mMidiOut[kMaxMidiEvents];
    MidiPacket mPortEvents[kMaxMidiOutPorts][kMaxMidiEvents];
    MidiPortList mPortLists[kMaxMidiOutPorts];
    MidiPortList* mPortTable[kMaxMidiOutPorts];
    ParamChange mParams[kMaxParamChanges];
    ParamChange mOutParams[kMaxOutParamChanges];
};

ProcessDataWithBuffers::ProcessDataWithBuffers() : EngineProcessData(), mBuffers(std::make_unique<SBuffers>())
{
    mData = mBuffers->mData;
    mMidiIn = mBuffers->mMidiIn;
    mMidiOut = mBuffers->mMidiOut;
    mParams = mBuffers->mParams;
    mOutParams = mBuffers->mOutParams;
    for (uint32_t port = 0; port < kMaxMidiOutPorts; ++port)
    {
        mBuffers->mPortLists[port].mCount = 0;
        mBuffers->mPortLists[port].mEvents = mBuffers->mPortEvents[port];
        mBuffers->mPortTable[port] = &mBuffers->mPortLists[port];
    }
    mMidiOutPorts = mBuffers->mPortTable;
}

ProcessDataWithBuffers::~ProcessDataWithBuffers() = default;

void ProcessDataWithBuffers::ResetMidiOutLists() noexcept
{
    mMidiOutCount = 0;
    mMidiOut = mBuffers->mMidiOut;
    for (uint32_t port = 0; port < kMaxMidiOutPorts; ++port)
    {
        mBuffers->mPortLists[port].mCount = 0;
        mBuffers->mPortLists[port].mEvents = mBuffers->mPortEvents[port];
        mBuffers->mPortTable[port] = &mBuffers->mPortLists[port];
    }
    mMidiOutPorts = mBuffers->mPortTable;
}

MidiPortList& ProcessDataWithBuffers::GetPortList(uint32_t port) noexcept
{
    return mBuffers->mPortLists[port < kMaxMidiOutPorts ? port : kMaxMidiOutPorts - 1];
}

} // namespace Quorvel::WrapperLib
