// A console on Windows is a character device to the C run-time; a pipe or a file is not.
#include "cli/Terminal.h"

#include <io.h>
#include <stdio.h>

bool StandardErrorIsTerminal() {
    return _isatty(_fileno(stderr)) != 0;
}
