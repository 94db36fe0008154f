/*
 * Asks isatty about standard error; a result of 1 means terminal.
 */
#include "cli/Terminal.h"

#include <unistd.h>

bool StandardErrorIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}
