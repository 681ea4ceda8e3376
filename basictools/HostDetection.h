#pragma once

// Which host application runs the plug-in, as a small integer (the host kind) found from the path and file name of
// the running executable. The kinds and their display names form a fixed table of 48 entries, which is also the
// item list of the reserved parameter "PluginHostType".

#include <array>
#include <cstdint>
#include <string>

namespace Quorvel::WrapperLib
{

using HostKind = int32_t;

inline constexpr HostKind kHostUnknown = 0;
inline constexpr HostKind kHostLogic = 7;
inline constexpr HostKind kHostStandalone = 9;
inline constexpr HostKind kHostBitwig = 10;
inline constexpr HostKind kHostFruityLoops = 15;
inline constexpr HostKind kHostStudioOne = 38;
inline constexpr int32_t kHostKindCount = 48;

// Display names by kind.
const std::array<const char*, kHostKindCount>& GetHostDisplayNames();
// The display name of a kind; "Unknown Host" for a kind outside 0..47.
std::string GetHostDisplayName(HostKind kind);

// The kind from an executable path and its file name (the tests of the table, in their order; 0 when none matches).
HostKind DetectHostKind(const std::string& path, const std::string& fileName);
// The kind of the running process; detects again on every call.
HostKind DetectHost();
// Name of the process's main application: on Linux, the file name of the executable.
std::string GetMainBundleName();

// The kind stored by the controller at initialisation, read by code without a controller at hand (0 until set).
void SetCurrentHostKind(HostKind kind);
HostKind GetCurrentHostKind();

} // namespace Quorvel::WrapperLib
