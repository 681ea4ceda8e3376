#pragma once

#include <string>
#include <vector>

// What the updater trusts, compiled into the program: the public keys that may sign packages and the certificate
// authorities it carries beside the system's. Builds configured with TESSARO_TRUST_TEST_KEYS=ON add the TEST-ONLY
// key and CA of updatemanager/tests/fixtures.
namespace Quorvel::UpdateManager
{

// PEM public keys (Ed25519): the release key when the build has one, then the test key when trusted.
std::vector<std::string> GetPinnedPackageKeys();

// PEM certificates of the carried authorities (empty when the program carries none).
std::string GetCarriedCertificateAuthorities();

// Whether this build trusts the test key and test CA.
bool TrustsTestKeys();

} // namespace Quorvel::UpdateManager
