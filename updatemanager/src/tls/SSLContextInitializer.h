#pragma once

#include <Poco/Crypto/OpenSSLInitializer.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/InvalidCertificateHandler.h>
#include <Poco/Net/PrivateKeyPassphraseHandler.h>

// The TLS client set-up of the updater: one default client context per process, TLS 1.2 or later with OpenSSL's
// default cipher list, verifying servers against the system's authorities plus the ones the program carries, and a
// certificate handler that refuses every certificate that fails verification.
namespace Poco::Quorvel
{

class MyEmptyPassphraseHandler : public Poco::Net::PrivateKeyPassphraseHandler
{
public:
    explicit MyEmptyPassphraseHandler(bool onServerSide) : PrivateKeyPassphraseHandler(onServerSide) {}
    void onPrivateKeyRequested(const void* sender, std::string& passphrase) override;
};

class MyRejectCertificateHandler : public Poco::Net::InvalidCertificateHandler
{
public:
    explicit MyRejectCertificateHandler(bool onServerSide) : InvalidCertificateHandler(onServerSide) {}
    // Logs the certificate and its error on one line (category "ssl") and refuses it.
    void onInvalidCertificate(const void* sender, Poco::Net::VerificationErrorArgs& errorCert) override;
};

class SSLContextInitializer : public Poco::Crypto::OpenSSLInitializer
{
public:
    // Sets up the process's client context on first construction; later ones change nothing. Failures are
    // logged (category "init"); HTTPS requests then fail (see GetClientContext).
    SSLContextInitializer();

    // The context set up here, or null when none could be built. Callers make HTTPS sessions with it and refuse
    // HTTPS without it: the library's own fallback context is never used.
    static Poco::Net::Context::Ptr GetClientContext();
};

} // namespace Poco::Quorvel
