// tessaro-signpackage: signs a release package for the updater.
//   tessaro-signpackage --key PRIVATE.pem --sku SKU --version VERSION [--out FILE] PACKAGE
// Prints the two fields the server's reply carries for the package, "sha256" and "signature", as JSON; with --out
// the base64 signature alone is also written to FILE. The key is an Ed25519 private key in PEM form; the release
// key never enters the repository (see the README).
#include "PackageSignature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>

namespace
{

bool ReadKey(const std::string& path, std::string& pem)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info
    {
    };
    if (::fstat(fd, &info) == 0 && (info.st_mode & 077) != 0)
        std::cerr << "warning: " << path << " can be read by other users\n";
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        pem.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    return got == 0;
}

int Usage()
{
    std::cerr << "usage: tessaro-signpackage --key PRIVATE.pem --sku SKU --version VERSION [--out FILE] PACKAGE\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string key, sku, version, out, package;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        std::string* target = arg == "--key"       ? &key
                              : arg == "--sku"     ? &sku
                              : arg == "--version" ? &version
                              : arg == "--out"     ? &out
                                                   : nullptr;
        if (target != nullptr)
        {
            if (++i == argc)
                return Usage();
            *target = argv[i];
        }
        else if (!arg.empty() && arg[0] != '-' && package.empty())
            package = arg;
        else
            return Usage();
    }
    if (key.empty() || sku.empty() || version.empty() || package.empty())
        return Usage();
    if (sku.find('\n') != std::string::npos || version.find('\n') != std::string::npos)
    {
        std::cerr << "the product and version must be one line each\n";
        return 2;
    }

    std::string pem;
    if (!ReadKey(key, pem))
    {
        std::cerr << "cannot read the key " << key << "\n";
        return 1;
    }
    std::string sha, signature, error;
    uint64_t size = 0;
    if (!Quorvel::Package::ComputeFileSha256(package, sha, size, error) ||
        !Quorvel::Package::SignText(pem, Quorvel::Package::SignedText(sku, version, size, sha), signature, error))
    {
        std::cerr << error << "\n";
        return 1;
    }
    if (!out.empty())
    {
        std::ofstream file(out, std::ios::trunc);
        file << signature << "\n";
        if (!file.flush())
        {
            std::cerr << "cannot write " << out << "\n";
            return 1;
        }
    }
    std::cout << "{\"sha256\": \"" << sha << "\", \"signature\": \"" << signature << "\"}\n";
    return 0;
}
