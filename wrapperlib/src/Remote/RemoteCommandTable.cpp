#include "wrapperlib/src/Remote/RemoteController.h"

// The console's command table: every command with its usage, description and long help (printed by "help", quoted by
// commands that reject their arguments) and the member functions that run and complete it. Several commands share a
// member function, which tells them apart by the command word.

namespace Quorvel::WrapperLib
{

namespace
{

struct SCommandRow
{
    const char* mWord;
    const char* mUsage;
    const char* mDescription;
    const char* mHelp;
    std::string (RemoteController::*mHandler)(const RemoteController::Tokens&);
    std::string (RemoteController::*mCompleter)(const RemoteController::Tokens&, unsigned long);
};

} // namespace

void RemoteController::RegisterCommands()
{
    // In registration order; the map keeps them alphabetical.
    static const SCommandRow kRows[] = {
        {"help", "help [command] :",
         "this help. Type 'help <command>' for more info on a specific commmand.",
         "",
         &RemoteController::RunHelp, &RemoteController::CompleteHelp},
        {"cc", "cc channel number value [number value ...] :",
         "send one or more MIDI CCs on a channel.",
         "    channel: 0..15, number: 0..127, value: 0..127\n    This command accepts as many pairs number/value as you want.\n    Ex: cc 0 64 127 // activate Sustain\n    Ex: cc 0 74 64 71 0 // sets cc 74 to 64 and cc 71 to 0.\n    Ex: cc 1 74 64 71 0 // same thing on channel 1\n",
         &RemoteController::RunCc, &RemoteController::CompleteCc},
        {"note", "note on|off channel note velo [note velo ...] :\nnote off channel all :",
         "Press or release MIDI notes on a channel.",
         "    channel: 0..15, note: 0..127 or A0..C8, velo: 0..127\n    Ex: note on 0 C3 100\n    Ex: note on 0 60 100 // same as above\n    Ex: note on 0 C3 127 E3 127 G3 127\n    Ex: note off 0 C3 0 E3 0 G3 0\n    Ex: note off 0 all // All Notes Off\n",
         &RemoteController::RunNote, &RemoteController::CompleteNote},
        {"midi", "midi message :",
         "Send any kind of MIDI message.",
         "    message : any list of hex digits. spaces are removed.\n    See also the 'note' and 'cc' commands for simpler midi messages.\n    Ex: midi 90 3c 40 // note on C3 velo 64\n    Ex: midi b0007f // CC 0 (mod wheel) to 127\n    Ex: midi f0 ... f7 // sysex \n",
         &RemoteController::RunMidi, nullptr},
        {"set", "set param value [param value ...] :",
         "set a parameter's value in the main slot.",
         "    By default, sets the mapped value.\n    If the values ends with a 'n', set the normalized value instead.\n    This command accepts as many pairs name/value as you want.\n    Ex: set Cutoff 1234.5\n    Ex: set Cutoff 0.5n\n    Ex: set Cutoff 0.5n \"Master Volume\" -6\n",
         &RemoteController::RunSet, &RemoteController::CompleteSet},
        {"set1", "set1 param value [param value ...] :",
         "set a parameter's value in Part 1.",
         "    By default, sets the mapped value.\n    If the values ends with a 'n', set the normalized value instead.\n    This command accepts as many pairs name/value as you want.\n    Ex: set1 Cutoff 1234.5\n    Ex: set1 Cutoff 0.5n\n    Ex: set1 Cutoff 0.5n \"Master Volume\" -6\n",
         &RemoteController::RunSet, &RemoteController::CompleteSet},
        {"set2", "set2 param value [param value ...] :",
         "set a parameter's value in Part 2.",
         "    By default, sets the mapped value.\n    If the values ends with a 'n', set the normalized value instead.\n    This command accepts as many pairs name/value as you want.\n    Ex: set2 Cutoff 1234.5\n    Ex: set2 Cutoff 0.5n\n    Ex: set2 Cutoff 0.5n \"Master Volume\" -6\n",
         &RemoteController::RunSet, &RemoteController::CompleteSet},
        {"get", "get param [param ...] :",
         "get a parameter's value in the main slot.",
         "    This command accepts as many parameter names as you want.\n    Returns for each parameter on a separated line:\n    name: mapped_value (normalized_value)\n    Ex: get Cutoff \n    > Cutoff: 441.00 (0.4321)\n    Ex: get Cutoff \"Master Volume\"\n    > Cutoff: 441.00 (0.4321)\n    > Master Volume: -6 (0.0000)\n",
         &RemoteController::RunGet, &RemoteController::CompleteGet},
        {"get1", "get1 param [param ...] :",
         "get a parameter's value in Part 1.",
         "    This command accepts as many parameter names as you want.\n    Returns for each parameter on a separated line:\n    name: mapped_value (normalized_value)\n    Ex: get1 Cutoff \n    > Cutoff: 441.00 (0.4321)\n    Ex: get1 Cutoff \"Master Volume\"\n    > Cutoff: 441.00 (0.4321)\n    > Master Volume: -6 (0.0000)\n",
         &RemoteController::RunGet, &RemoteController::CompleteGet},
        {"get2", "get2 param [param ...] :",
         "get a parameter's value in Part 2.",
         "    This command accepts as many parameter names as you want.\n    Returns for each parameter on a separated line:\n    name: mapped_value (normalized_value)\n    Ex: get2 Cutoff \n    > Cutoff: 441.00 (0.4321)\n    Ex: get2 Cutoff \"Master Volume\"\n    > Cutoff: 441.00 (0.4321)\n    > Master Volume: -6 (0.0000)\n",
         &RemoteController::RunGet, &RemoteController::CompleteGet},
        {"next", "next :",
         "load the next preset in the main slot.",
         "",
         &RemoteController::RunPresetCommand, nullptr},
        {"prev", "prev :",
         "load the previous preset in the main slot.",
         "",
         &RemoteController::RunPresetCommand, nullptr},
        {"load", "load preset [bank] [instrument] :",
         "load a preset in the main slot.",
         "    Usually you can give only the preset name,\n    but for presets that have the same name,\n    you will need to specify the instrument and/or bank.\n    Ex: load \"Mystic Pluck\" // instrument and bank are deduced\n    Ex: load Saw Factory Vorlo // Saw exists also in Plexan and Ostrim\n    Ex: load Saw \"\" Vorlo // the bank is deduced\n",
         &RemoteController::RunPresetCommand, nullptr},  // completes preset names once the preset browser exists
        {"load1", "load1 preset [bank] [instrument] :",
         "load a preset in Part 1.",
         "    Usually you can give only the preset name,\n    but for presets that have the same name,\n    you will need to specify the instrument and/or bank.\n    Ex: load1 \"Mystic Pluck\" // instrument and bank are deduced\n    Ex: load1 Saw Factory Vorlo // Saw exists also in Plexan and Ostrim\n    Ex: load1 Saw \"\" Vorlo // the bank is deduced\n",
         &RemoteController::RunPresetCommand, nullptr},  // completes preset names once the preset browser exists
        {"load2", "load2 preset [bank] [instrument] :",
         "load a preset in Part 2.",
         "    Usually you can give only the preset name,\n    but for presets that have the same name,\n    you will need to specify the instrument and/or bank.\n    Ex: load2 \"Mystic Pluck\" // instrument and bank are deduced\n    Ex: load2 Saw Factory Vorlo // Saw exists also in Plexan and Ostrim\n    Ex: load2 Saw \"\" Vorlo // the bank is deduced\n",
         &RemoteController::RunPresetCommand, nullptr},  // completes preset names once the preset browser exists
        {"is_loading_preset", "is_loading_preset:",
         "Returns 'true' if we are currently loading a preset or its samples.",
         "",
         &RemoteController::RunPresetCommand, nullptr},
        {"smooth_preset_transition", "is_loading_preset on|off:",
         "Enabled or disables smooth preset transitions.",
         "",
         &RemoteController::RunPresetCommand, nullptr},
        {"list", "list [factory_only]:",
         "List all presets, with their bank and instrument.",
         "",
         &RemoteController::RunPresetCommand, nullptr},
        {"list_presets", "list_presets [factory|user|all] [bank] [instrument]",
         "List all presets, with their bank and instrument, with filtering.",
         "",
         &RemoteController::RunPresetCommand, nullptr},
        {"get_preset", "get_preset:",
         "Returns the name and bank of the current preset",
         "   Ex: get_preset\n   > Classic Road\n   > Factory",
         &RemoteController::RunPresetCommand, nullptr},
        {"get_preset1", "get_preset1:",
         "Returns the name and bank of the current preset part1",
         "   Ex: get_preset1\n   > Classic Road\n   > Factory",
         &RemoteController::RunPresetCommand, nullptr},
        {"get_preset2", "get_preset2:",
         "Returns the name and bank of the current preset part2",
         "   Ex: get_preset2\n   > Classic Road\n   > Factory",
         &RemoteController::RunPresetCommand, nullptr},
        {"import", "import path_to_file :",
         "Import a preset, bank or playlist.",
         "    path_to_file must be an absolute path to an exported file on the disk.\n    Ex: import /root/.config/MyBank.deckx // Import PDX preset or bank\n    Ex: import /root/MyPlaylist.qplst // Import playlist",
         &RemoteController::RunPresetCommand, nullptr},
        {"export", "export bank_name path_to_file :",
         "Export a bank to a given location.",
         "    path_to_file must be an absolute path to an exported file on the disk.\n    Ex: export 'Starwell Factory' /root/.config/MyBank.deckx // Import PDX preset or bank",
         &RemoteController::RunPresetCommand, nullptr},
        {"save", "save :",
         "Save the current preset.",
         "",
         &RemoteController::RunPresetCommand, nullptr},
        {"saveas", "saveas bank name",
         "Saves the current preset with the specified name in the specified bank.\nThe preset will be saved as Factory if the Sound Design mode is on, otherwise it\nwill save as a User preset.",
         "    Ex: saveas \"Vintage Factory\" \"So Warm, Much Age\"",
         &RemoteController::RunPresetCommand, nullptr},
        {"saveto", "saveto filepath :",
         "Save the current preset to the given file.",
         " /!\\ This does not change ANYTHING about the file, only save the current preset to a file.    Use `saveto` to properly retrieve the current state into a file.   Ex: saveto \"Extracted Preset\"",
         &RemoteController::RunPresetCommand, nullptr},
        {"show_macro", "show_macro [param_name] [depth] :",
         "Display the mappings of a macro or mirrored param from the ParamMappingMgr.",
         "    If param_name is not given, shows all the macro parameters.\n    depth controls the number of nested levels of mappings displayed.\n    Ex: show_macro __Macro1 \n     __Macro1 \n       |-> _Slot1___Macro1\n       |-> _Slot2___Macro1\n    Ex: show_macro __Macro1 2\n     __Macro1 \n       |-> _Slot1___Macro1\n       |     |-> _Slot1_Cutoff\n       |-> _Slot2___Macro1\n             |-> _Slot2_Brightness\n",
         &RemoteController::RunPresetCommand, nullptr},  // completes preset names once the preset browser exists
        {"perf", "perf start [recording name]\n\tperf stop\n\tperf dump [filename] [no_named_dps] [only_named_dps]\tperf clean_named_dps",
         "Controls the recording of performance statistics.",
         "    dump no_named_dps: Do not dump named datapoints\n    dump only_named_dps: Dump only the named datapoints\n    clean_named_dps: Clean the named datapoints, in case you want to discard previous values.\n    Example:\n        perf start \"Mucho Bello\"\n        #More commands?\n        perf stop\n        perf dump \"Perf record - Mucho Bello.json\" no_named_dps\n",
         &RemoteController::RunPerf, nullptr},
        {"debug_repaint", "debug_repaint [0|1] :",
         "Enable or disable showing repaint zones.",
         "",
         &RemoteController::RunDebugRepaint, &RemoteController::CompleteDebugRepaint},
        {"deletebank", "deletebank bank :",
         "Delete a bank in the Preset Browser.",
         "",
         &RemoteController::RunPresetCommand, nullptr},
        {"mouse", "mouse up|down component :\nmouse hover true|false component :",
         "Simulate a mouse event on a component.",
         "",
         &RemoteController::RunMouse, nullptr},
        {"click", "click comp_name :\nclick playlist [0-9] :\nclick smartfilled sc_name index :\nclick smartfilledchild sc_name index :\nclick textbox textbox_name text :",
         "Simulate a mouse click on a component.",
         "",
         &RemoteController::RunClick, nullptr},
        {"signal", "signal slot_name comp_name :",
         "Send a signal to the slot slot_name of component comp_name.",
         " Only works with for signals without arguments.",
         &RemoteController::RunSignal, nullptr},
        {"logs", "logs category level :",
         "Update the current log level for a given category.",
         "Check log.conf for the list of categories and levels.",
         &RemoteController::RunLogs, nullptr},
        {"noteplayed", "noteplayed :",
         "Returns the index of the last note played by the audio engine",
         "",
         &RemoteController::RunNotePlayed, nullptr},
        {"set_audio_output", "set_audio_output :",
         "Set the audio output with the given name",
         "",
         &RemoteController::RunSetAudioOutput, nullptr},
        {"set_midi_input", "set_midi_input :",
         "Set the midi input with the given name",
         "",
         &RemoteController::RunSetMidiInput, nullptr},
    };
    for (const SCommandRow& row : kRows)
    {
        CommandInfo info{row.mUsage, row.mDescription, row.mHelp, {}, {}};
        info.mHandler = [this, handler = row.mHandler](const Tokens& words) { return (this->*handler)(words); };
        if (row.mCompleter != nullptr)
        {
            info.mCompleter = [this, completer = row.mCompleter](const Tokens& words, unsigned long index)
            { return (this->*completer)(words, index); };
        }
        mCommands.emplace(row.mWord, std::move(info));
    }
}

} // namespace Quorvel::WrapperLib
