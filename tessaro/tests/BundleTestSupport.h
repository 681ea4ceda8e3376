#pragma once

// What a test needs to start the built instrument: the smallest parameter file, naming the engine library by a path
// relative to the plug-in's folder. Tests write it under a temporary data root ("Quorvel/Tessaro/Tessaro.xml").
namespace bundletest
{
inline constexpr const char* kParameterFilePath = "Quorvel/Tessaro/Tessaro.xml";
inline constexpr const char* kParameterFile = R"X(<rootnode prism_deck_params="0">
  <processor instance="Main" libname="tessaroProcessor" libpath="."/>
  <vst><param name="VST3_CtrlAllSoundsOff"/><param name="VST3_CtrlAllNotesOff"/></vst><internal/>
</rootnode>)X";
} // namespace bundletest
