/*
 * Runs packsmith on the arguments after the program's own name and returns its exit status.
 */
#include "packsmith.h"

#include <cstdio>

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    QTextStream out(stdout);
    QTextStream err(stderr);
    return packsmith::Run(arguments, out, err);
}
