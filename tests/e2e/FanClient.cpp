// fan-client SOCKET LINE: sends one request to the fan service and prints the reply (for tests that
// run it as another user).

#include "platform/ServiceSocket.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    auto reply = ServiceSocket::exchange(argv[1], std::string(argv[2]) + "\n", 10000);
    if (!reply) {
        std::fputs("no reply\n", stderr);
        return 1;
    }
    std::fputs(reply->c_str(), stdout);
    return 0;
}
