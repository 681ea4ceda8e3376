#pragma once

#include <string>

// Confirm files: beside a finished download F, "F.confirm" records its size, MD5 and installer kind as JSON. A file
// on disk counts as a finished download only while its confirm file names its present size.
namespace Quorvel::UpdateManager
{

inline constexpr const char* kConfirmFileSuffix = ".confirm";

std::string GetConfirmFilePath(const std::string& file);

// Writes "<file>.confirm": the size of `file` now (0 when missing), `checksum` (its MD5 computed when empty) and
// `extension` (the file name's own when empty). Throws boost::property_tree::json_parser_error ("cannot open file",
// "write error") when the confirm file cannot be written.
void WriteConfirmFile(const std::string& file, const std::string& checksum, const std::string& extension);

// Whether `file` is the complete download that `confirmFile` describes: it exists, is not empty and has the size
// recorded. A confirm file that does not match is removed. Never throws.
bool CheckConfirmFile(const std::string& file, const std::string& confirmFile);

} // namespace Quorvel::UpdateManager
