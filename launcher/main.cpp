/*
 * Hands the command line to `launcher::run`, whose result becomes the exit status.
 */
#include "launcher/launcher.hpp"

int main(int argc, char** argv) {
    return launcher::run(argc, argv);
}
