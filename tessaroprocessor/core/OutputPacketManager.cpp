#include "tessaroprocessor/core/OutputPacketManager.h"

#include "tessaroprocessor/core/AudioThreadLog.h"

namespace Quorvel::dsp::OutputPacketManagerDetail
{

void LogBufferFull(uint32_t number) noexcept
{
    dsp::AudioThreadLog::Record("audio_engine",
                                "OutputPacketManager buffer full : processorsdk/tools/OutputPacketManager", number);
}

} // namespace Quorvel::dsp::OutputPacketManagerDetail
