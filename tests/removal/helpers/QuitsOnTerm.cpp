// Waits until a signal ends it; SIGTERM keeps its default action.
#include <unistd.h>

int main()
{
    for (;;)
        pause();
}
