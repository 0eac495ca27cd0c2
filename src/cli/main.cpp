/*
 * Prints a fixed version string and exits with 0, whatever the arguments.
 */
#include <cstdio>

int main() {
    std::puts("0.1.5");
    return 0;
}
