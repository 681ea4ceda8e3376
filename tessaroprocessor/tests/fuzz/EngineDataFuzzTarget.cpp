// libFuzzer entry for the engine's data parameters: one processor, set up once, receives each input as a list of
// data writes (see CDataFuzzer::Feed) to every data parameter it accepts, then renders a block with a held note. A
// crash, a sanitizer report or a non-finite output sample is a finding.

#include "tessaroprocessor/tests/EngineDataFuzzing.h"
#include "tessaroprocessor/tests/EngineHarness.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{

enginetest::CEngineHarness* gEngine = nullptr;
enginetest::CDataFuzzer* gFuzzer = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    gEngine = new enginetest::CEngineHarness(TESSARO_ENGINE_LIBRARY_PATH, 48000.0f);
    if (!gEngine->IsReady())
    {
        std::fprintf(stderr, "engine set-up failed: %s\n", gEngine->Error().c_str());
        std::abort();
    }
    gEngine->ProbeDataParameters();
    for (const auto& [id, value] : gEngine->AudiblePatch())
    {
        gEngine->Processor().SetParameterValue(id, value);
    }
    gEngine->Note(0x90, 60, 100);
    gFuzzer = new enginetest::CDataFuzzer(gEngine->Processor(), gEngine->DataParameters());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    gFuzzer->Feed(data, size);
    gEngine->Block();
    if (!std::isfinite(gEngine->OutputPeak()) || !gEngine->FeedbackIsFinite())
    {
        std::fprintf(stderr, "non-finite output after %zu input bytes\n", size);
        std::abort();
    }
    return 0;
}
