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
// The same file with the few values a preset sets for a plain, audible patch: without them every engine parameter
// starts at 0 (no level, no sustain) and a note is silent.
inline constexpr const char* kPlayableParameterFile = R"X(<rootnode prism_deck_params="0">
  <processor instance="Main" libname="tessaroProcessor" libpath="."/>
  <vst><param name="VST3_CtrlAllSoundsOff"/><param name="VST3_CtrlAllNotesOff"/>
  <param name="Master Tune" defaultvalnorm="0.5"/>
  <param name="OutputVolumeMultiModeEngine" defaultvalnorm="1"/>
  <param name="SubVolume" defaultvalnorm="1"/>
  <param name="VST3_PitchBend" defaultvalnorm="0.5"/>
  <param name="MultiModeEngine_Octave" defaultvalnorm="0.75"/>
  <param name="MultiModeEngine_Coarse" defaultvalnorm="0.5"/>
  <param name="MultiModeEngine_Fine" defaultvalnorm="0.5"/>
  <param name="MultiModeEngine_Vibrato" defaultvalnorm="0.5"/>
  <param name="MultiModeEngine_Mode" defaultvalnorm="1"/>
  <param name="MultiModeEngine_OutputVolumeHarmonics" defaultvalnorm="1"/>
  <param name="AmpEnv_Attack" defaultvalnorm="0"/>
  <param name="AmpEnv_Decay" defaultvalnorm="0"/>
  <param name="AmpEnv_Sustain" defaultvalnorm="1"/>
  <param name="AmpEnv_Release" defaultvalnorm="0.2"/>
  <param name="Filter_FilterBypass" defaultvalnorm="1"/>
  <param name="CleanSubRouting" defaultvalnorm="1"/>
  <param name="CleanSubVolume" defaultvalnorm="0.5"/>
  </vst><internal/>
</rootnode>)X";
} // namespace bundletest
