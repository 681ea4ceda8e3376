#pragma once

#include <string>

namespace Quorvel::UpdateManager
{

// The updater's private cache folder, "$XDG_CACHE_HOME/Quorvel/updater/" ($HOME/.cache when XDG_CACHE_HOME is not
// an absolute path), ending in "/". Downloads, their confirm files and the temporary file of trusted certificates
// live there. Missing folders are made with mode 0700; the result is a real folder (no link on the way from the
// cache root), owned by this user and closed to everyone else (a looser mode is tightened). Empty, with `error`
// set, when no such folder can be had.
std::string GetPrivateCacheFolder(std::string& error);

// The same checks and creation for any folder below an existing root: `root` + `relative` (components separated by
// "/", no "." or ".."), each component made 0700 when missing, none a link, the last one owned by this user and
// tightened to 0700.
bool MakePrivateFolder(const std::string& root, const std::string& relative, std::string& error);

} // namespace Quorvel::UpdateManager
