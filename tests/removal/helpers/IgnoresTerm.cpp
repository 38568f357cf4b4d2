// An application that will not quit when asked: SIGTERM is ignored, only SIGKILL ends it.
#include <csignal>
#include <unistd.h>

int main()
{
    std::signal(SIGTERM, SIG_IGN);
    for (;;)
        pause();
}
