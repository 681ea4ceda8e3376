#include "tessaroprocessor/core/OutputPacketManager.h"

#include "basictools/Log.h"

namespace Quorvel::dsp::OutputPacketManagerDetail
{

void LogBufferFull(uint32_t number) noexcept
{
    try
    {
        QLOG_ERROR("audio_engine", "OutputPacketManager buffer full : ", "processorsdk/tools/OutputPacketManager",
                   number);
    }
    catch (...)
    {
        // The audio thread goes on without the message.
    }
}

} // namespace Quorvel::dsp::OutputPacketManagerDetail
