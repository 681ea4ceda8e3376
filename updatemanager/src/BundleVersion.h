#pragma once

#include "PlistDocument.h"

#include <string>

namespace Quorvel::UpdateManager
{

// The bundle version of a property list: "CFBundleVersion", else "CFBundleShortVersionString", as three or four
// decimal numbers joined with "." (leading zeros dropped, text after a number's digits ignored, pieces after the
// fourth ignored); empty when any of the first three pieces does not start with a number.
std::string ReadBundleVersion(const PlistDocument& document);

} // namespace Quorvel::UpdateManager
