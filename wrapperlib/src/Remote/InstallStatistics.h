#pragma once

// The installer leaves a marker file in "<parent of resources>/Install" when one of its checks fails. Each marker is
// reported once as a usage statistics event ("Install", the marker's name) and deleted.

#include <string>
#include <vector>

namespace Quorvel::WrapperLib
{

class IPresetManager;

// The marker names, in the order they are reported.
const std::vector<std::string>& GetInstallCheckMarkers();

// Reports and deletes the markers found; a marker that cannot be deleted is reported again next time. Never throws:
// a folder that cannot be examined is logged and skipped, so it cannot fail the controller's initialisation.
void SendInstallStatistics(IPresetManager* presetManager);

} // namespace Quorvel::WrapperLib
