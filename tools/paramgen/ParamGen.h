#pragma once

// Builds the instrument's parameter file (Tessaro.xml) from the parameters that the engine library reports.
//
// Every engine parameter becomes one `param` element bound to the main processor under its own engine name, with the
// engine's value after Initialize as its default, except for the few values of the initial patch (ParamGen.cpp,
// kInitialPatch) that make the instrument sound on its first note. Which ones the host sees is decided by name prefix
// (see ParamGen.cpp, kHostPrefixes); the rest are internal. Names that the content loader adds or binds by itself (the
// reserved controls, the MPE parameters, the automatic internal parameters) are left out, and the mandatory MIDI
// controller parameters the loader checks for are always present. A value that the engine draws at random for each
// processor has no fixed default: its element carries none (the loader's default applies), so the file is the same
// on every run.

#include <cstdint>
#include <string>
#include <vector>

namespace Quorvel::ParamGen
{

// One engine parameter as the library reports it after Initialize.
struct SEngineParameter
{
    std::string mName;
    float mValue = 0.0f;         // normalised value of a value parameter
    bool mIsRandom = false;      // the engine draws the value anew for every processor (a random start phase)
    bool mIsData = false;        // a data parameter (bytes instead of a value)
    uint64_t mDataSize = 0;      // byte size of a data parameter
    std::vector<uint8_t> mBytes; // initial bytes of a data parameter (may be shorter than mDataSize: zero-padded)
};

enum class EPlacement
{
    eHost,     // host-exposed and automatable
    eHostMidi, // host MIDI controller parameter (VST3_*), after the automatable ones
    eInternal, // kept inside the plug-in
    eSkipped,  // added by the content loader itself
};

// Where a parameter of this engine name goes.
EPlacement Classify(const std::string& name, bool isData);

// True for a value the engine writes as it runs for the editor to show (meters, envelope stages, visualiser feeds,
// modulated values fed back): such parameters are kept out of presets and host states. Every other parameter is
// saved only when it differs from its default ("optimizesave").
bool IsEngineReadout(const std::string& name);

// The whole parameter file text for these engine parameters (in engine order).
std::string GenerateParameterFile(const std::vector<SEngineParameter>& parameters);

// Reads every parameter of the engine library at `libraryPath` (two processors, to find the values drawn at
// random); throws std::runtime_error when the library cannot
// be opened or set up.
std::vector<SEngineParameter> ReadEngineParameters(const std::string& libraryPath);

} // namespace Quorvel::ParamGen
