#pragma once

// Text archives of the preset records. The archive text is that of Boost.Serialization text archives with library
// version 10 in the header and floats written with eight significant digits; readers accept every library version
// the archive library knows (existing files say 10, files of other writers may say more).

#include "Preset/PresetData.h"

#include <iosfwd>
#include <vector>

namespace Quorvel::JuceQuorvelLib::PresetArchive
{

// Library version written in the header.
inline constexpr unsigned kLibraryVersion = 10;
// Class versions written.
inline constexpr unsigned kPresetDataVersion = 7;
inline constexpr unsigned kPresetDataIdVersion = 7;
inline constexpr unsigned kFileToImportVersion = 1;
// Highest class version read.
inline constexpr unsigned kHighestReadVersion = 9;

// Each writes or reads one archive whose only top object is the given record. Writers throw the archive library's
// errors; readers also throw std::runtime_error for a class version above 9 and for a collection count that cannot
// fit in the data.
void Save(std::ostream& stream, const PresetData& preset);
void Load(std::istream& stream, PresetData& preset);
// Reads the archive head and the identity of a preset archive only.
void LoadIdentity(std::istream& stream, PresetDataId& id);
void Save(std::ostream& stream, const PresetDataFactoryModified& record);
void Load(std::istream& stream, PresetDataFactoryModified& record);
void Save(std::ostream& stream, const std::vector<FileToImport>& files);
void Load(std::istream& stream, std::vector<FileToImport>& files);

} // namespace Quorvel::JuceQuorvelLib::PresetArchive
