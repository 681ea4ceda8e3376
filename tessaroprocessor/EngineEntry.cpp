// The engine library's only exported symbol. The plug-in opens libtessaroProcessor.so at run time, looks this entry
// up by name and calls it for a factory, which it then owns.

#include "processorsdk/tools/IProcessorFactory.h"
#include "processorsdk/tools/ProcessorDefines.h"
#include "tessaroprocessor/core/TessaroProcessorFactory.h"

#include <new>

// A new factory on every call; null only when it cannot be allocated.
QUORVEL_PROCESSOR_EXPORT Quorvel::Processor::IProcessorFactory* GetProcessorFactory()
{
    return new (std::nothrow) Quorvel::Processor::TessaroProcessorFactory();
}
