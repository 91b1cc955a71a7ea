/* Stands in for a Java executable in tests: a real executable of this
 * processor that prints, on its standard error, the bytes of the file beside
 * it named after it with ".stderr" appended, and exits with 0. Without that
 * file it prints nothing and exits with 1. */
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(void) {
    char path[PATH_MAX + 8];
    ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
    if (n <= 0) {
        return 1;
    }
    path[n] = '\0';
    strcat(path, ".stderr");
    FILE* in = fopen(path, "rb");
    if (in == NULL) {
        return 1;
    }
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, in)) > 0) {
        fwrite(buffer, 1, got, stderr);
    }
    fclose(in);
    return 0;
}
