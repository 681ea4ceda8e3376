// tessaro-testserver: serves a folder over HTTP (or HTTPS) on 127.0.0.1 for tests; see TestServer.h for what it
// answers and how it is told to misbehave. Runs until SIGTERM or SIGINT.
//   tessaro-testserver --root DIR [--port N] [--port-file FILE] [--cert PEM --key PEM]
// The chosen port is printed on standard output and, with --port-file, written to FILE once the server listens.
#include "TestServer.h"

#include <Poco/Exception.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    Quorvel::TestServer::Options options;
    std::string portFile;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--root")
            options.mRoot = value;
        else if (name == "--port")
            options.mPort = static_cast<uint16_t>(std::stoi(value));
        else if (name == "--port-file")
            portFile = value;
        else if (name == "--cert")
            options.mCertFile = value;
        else if (name == "--key")
            options.mKeyFile = value;
        else
        {
            std::cerr << "unknown option " << name << "\n";
            return 2;
        }
    }
    if (options.mRoot.empty() || (argc % 2) == 0)
    {
        std::cerr << "usage: tessaro-testserver --root DIR [--port N] [--port-file FILE] [--cert PEM --key PEM]\n";
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Blocked before the server's threads start, so that only sigwait below receives them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try
    {
        Quorvel::TestServer::TestServer server(options);
        std::cout << server.GetPort() << std::endl;
        if (!portFile.empty())
        {
            // Written whole under another name first: a reader never sees half a number.
            const std::string partial = portFile + ".partial";
            std::ofstream(partial) << server.GetPort() << "\n";
            std::rename(partial.c_str(), portFile.c_str());
        }
        int received = 0;
        sigwait(&signals, &received);
    }
    catch (const Poco::Exception& error)
    {
        std::cerr << "tessaro-testserver: " << error.displayText() << "\n";
        return 1;
    }
    catch (const std::exception& error)
    {
        std::cerr << "tessaro-testserver: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
