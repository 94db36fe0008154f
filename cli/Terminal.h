// What torvex-run asks of the terminal it runs in; one file of each system answers.
#pragma once

// Whether standard error is a terminal, where a progress bar that redraws itself can be shown.
bool StandardErrorIsTerminal();
