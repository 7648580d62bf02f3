#include <cstdio>

// The run modes arrive with their subsystems; until then the executable explains itself.
int main(int, char**) {
    std::puts("Tavorin: a private, local screen memory.\nNo run mode is available in this build yet.");
    return 0;
}
