#include "tessaroprocessor/modulation/ModulatorValueReporter.h"

#include "tessaroprocessor/core/AudioThreadLog.h"

namespace Quorvel::dsp
{

void ModulatorFeedbackReporter::LogIndexOutOfRange(unsigned index) noexcept
{
    AudioThreadLog::Record("audio_engine", "ModulatorFeedbackReporter: index out of range: ", index, " (",
                           kModulatorSlotsParamCount, " parameters)");
}

} // namespace Quorvel::dsp
