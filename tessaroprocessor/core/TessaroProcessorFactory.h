#pragma once

#include "processorsdk/tools/IProcessorFactory.h"
#include "processorsdk/tools/ProcessorInfo.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Quorvel::Processor
{

// Texts of the engine's factory.
inline constexpr const char* kTessaroEngineVersion = "1.0.0.6835";
inline constexpr const char* kTessaroEngineVendor = "Quorvel";
inline constexpr const char* kTessaroEngineName = "Tessaro";

// The engine's description of its processors (parameter count 0 until the processor is initialised).
inline constexpr uint32_t kTessaroOutputNumber = 2;
inline constexpr uint32_t kTessaroInputNumber = 0;
inline constexpr uint32_t kTessaroFeedbackStreamNumber = 107;
inline constexpr uint32_t kTessaroSideChainNumber = 0;
inline constexpr uint32_t kTessaroMidiOutputPortNumber = 0;
inline constexpr float kTessaroMinSampleRate = 44100.0f;
inline constexpr float kTessaroMaxSampleRate = 384000.0f;

// The factory the engine library hands out: its texts, interface version 9, and processors that each run one
// synthesizer. It keeps nothing besides its texts, so it may be destroyed while its processors live.
class TessaroProcessorFactory final : public IProcessorFactory
{
public:
    // Storage for a processor object (size, alignment); null when none can be obtained. Released with free.
    using StorageAllocator = void* (*)(size_t size, size_t alignment);

    TessaroProcessorFactory() noexcept;

    uint32_t GetInterfaceVersion() override;
    // A new processor (not initialised: parameter count 0, not ready) owned by the caller, who destroys it with
    // delete. Null when its storage cannot be obtained or its construction fails (everything built so far is
    // released; the failure is logged).
    IProcessor* CreateProcessor() override;
    // The same with another source of storage.
    IProcessor* CreateProcessorWith(StorageAllocator allocate);

    // A fresh description record of this engine.
    static std::unique_ptr<Info_V6> MakeInfo();
};

} // namespace Quorvel::Processor
