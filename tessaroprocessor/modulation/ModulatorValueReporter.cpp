#include "tessaroprocessor/modulation/ModulatorValueReporter.h"

#include "basictools/Log.h"

namespace Quorvel::dsp
{

void ModulatorFeedbackReporter::LogIndexOutOfRange(unsigned index) noexcept
{
    try
    {
        QLOG_ERROR("audio_engine", "ModulatorFeedbackReporter: index out of range: ", index, " (",
                   kModulatorSlotsParamCount, " parameters)");
    }
    catch (...)
    {
        // The audio thread goes on without the message.
    }
}

} // namespace Quorvel::dsp
