#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A small HTTP(S) file server for the updater's and the sound store's tests.
// It serves the files below a root folder with byte ranges (206, and 416 with
// "Content-Range: bytes */<size>" past the end), and on request misbehaves the
// way real networks do: it cuts a body after N bytes, stalls after N bytes, or
// serves one byte changed.
//
// Besides the files it answers:
//   /_redirect?to=<url>             302 to <url>, with a short body
//   /_hops/<n>/<path>               a chain of n redirects (302) ending at /<path>
//   /_control?cut=N[&count=K]       the next K file bodies (default 1) end after N bytes, connection closed
//   /_control?stall=N[&count=K]     the next K file bodies stop after N bytes and hang until the server stops
//   /_control?flip=N[&count=K]      byte N of the file is served changed (count 0: every time, the default)
//   /_control?nolength=1[&count=K]  the next K file bodies come without Content-Length, ended by closing
//   /_control?reset=1               all switches off, request log emptied
//   /_requests                      the log of file requests, one line each: "<method> <uri> <range or ->"
// The same switches are methods of the class for tests that run it in process.
namespace Quorvel::TestServer
{

struct Options
{
    std::string mRoot = {};     // folder served
    uint16_t mPort = 0;         // 0: any free port
    std::string mCertFile = {}; // with mKeyFile: HTTPS with this certificate chain (PEM)
    std::string mKeyFile = {};
};

class TestServer
{
public:
    // Starts listening on 127.0.0.1. Throws std::exception when it cannot.
    explicit TestServer(const Options& options);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    uint16_t GetPort() const;
    // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>" (the test certificate names that address).
    std::string GetBaseUrl() const;

    void CutAfter(uint64_t bytes, int count = 1);
    void StallAfter(uint64_t bytes, int count = 1);
    void ChangeByte(uint64_t offset, int count = 0);
    void OmitLength(int count = 1);
    void Reset();
    std::vector<std::string> GetRequests() const;

    struct State;

private:
    std::shared_ptr<State> mState;
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

} // namespace Quorvel::TestServer
