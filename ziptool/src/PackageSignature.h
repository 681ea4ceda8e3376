#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Signed packages: a downloaded file is trusted only when its SHA-256 matches
// the published one and an Ed25519 signature over the signed text below
// verifies with one of the public keys the program pins. The signed text binds
// the file to its product and version, so a genuine package of one product or
// version cannot be passed off as another.
namespace Quorvel::Package
{

// "QUORVEL-PACKAGE-1\n<sku>\n<version>\n<size>\n<sha256 hex>\n"
std::string SignedText(const std::string& sku, const std::string& version, uint64_t size, const std::string& sha256Hex);

// SHA-256 of a whole file, lowercase hex, and its size. The file is opened
// without following a final link. False (with `error` set) when it cannot be read.
bool ComputeFileSha256(const std::string& path, std::string& sha256Hex, uint64_t& size, std::string& error);

// Standard base64 with padding, as the signature travels in server replies.
std::string EncodeBase64(const std::string& bytes);
// False for anything that is not canonical padded base64.
bool DecodeBase64(const std::string& text, std::string& bytes);

// Signs `text` with the Ed25519 private key in PEM form; the base64 signature
// goes to `signatureBase64`. False (with `error`) when the key is not an
// Ed25519 private key or signing fails.
bool SignText(const std::string& privateKeyPem, const std::string& text, std::string& signatureBase64,
              std::string& error);

enum class VerifyResult
{
    Verified,
    MissingChecksum,  // no published SHA-256
    MissingSignature, // no published signature
    Unreadable,       // the file cannot be opened or read
    ChecksumMismatch, // the file's SHA-256 is not the published one
    BadSignature,     // the signature is malformed or verifies with no pinned key
    NoTrustedKey,     // no usable public key is pinned
};

const char* ToString(VerifyResult result);

// The public keys a package may be signed with (PEM "PUBLIC KEY" blocks of
// Ed25519 keys). Keys that do not parse or are of another kind are logged
// and left out.
class PackageVerifier
{
public:
    explicit PackageVerifier(const std::vector<std::string>& publicKeysPem);
    ~PackageVerifier();
    PackageVerifier(const PackageVerifier&) = delete;
    PackageVerifier& operator=(const PackageVerifier&) = delete;

    size_t GetKeyCount() const { return mKeys.size(); }

    // Checks the file at `path` for `sku` and `version` against the published
    // SHA-256 (hex, either case) and base64 signature. `error` says why when
    // the result is not Verified.
    VerifyResult Verify(const std::string& path, const std::string& sku, const std::string& version,
                        const std::string& sha256Hex, const std::string& signatureBase64, std::string& error) const;

    // Whether `signatureBase64` is a valid signature of `text` by a pinned key.
    bool VerifyText(const std::string& text, const std::string& signatureBase64) const;

private:
    std::vector<void*> mKeys; // EVP_PKEY*, kept opaque so that users need no OpenSSL header
};

} // namespace Quorvel::Package
