// tessaro-console [--name <server>] [--timeout <ms>] <command words...>
// Sends the words, joined by blanks, as one command to the console of a running Tessaro standalone application and
// prints the reply. Exit status: 0 when a reply (or no reply within the time-out) came, 1 on a transport error, 2 on
// bad arguments. The socket lies in the user's private runtime folder; only the same user can reach it.

#include "ipc/src/IPCClient.h"
#include "ipc/src/IPCErrorCode.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace
{

int Usage()
{
    std::cerr << "usage: tessaro-console [--name <server>] [--timeout <ms>] <command words...>\n"
                 "example: tessaro-console help\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string server = "Tessaro.control";
    int timeoutMs = 5000;
    std::string command;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (command.empty() && argument == "--name" && i + 1 < argc)
        {
            server = argv[++i];
        }
        else if (command.empty() && argument == "--timeout" && i + 1 < argc)
        {
            timeoutMs = std::atoi(argv[++i]);
            if (timeoutMs <= 0)
            {
                return Usage();
            }
        }
        else
        {
            command += (command.empty() ? "" : " ") + argument;
        }
    }
    if (command.empty())
    {
        return Usage();
    }
    Quorvel::IPC::IPCClient client("console", server, Quorvel::IPC::eTransportSocket, {}, timeoutMs, false, false);
    Quorvel::IPC::IPCErrorCode result = client.SendWithReply(command, true);
    std::string reply;
    if (!result.IsError())
    {
        result = client.WaitReply(reply);
    }
    if (result.IsError())
    {
        std::cerr << "tessaro-console: " << result.ToString() << "(server " << server << ")\n";
        return 1;
    }
    std::cout << reply;
    if (!reply.empty() && reply.back() != '\n')
    {
        std::cout << '\n';
    }
    return 0;
}
