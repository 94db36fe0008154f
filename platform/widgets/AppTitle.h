// The application's title: derived once from the executable's file name, shown as the
// caption of the standard error box and of the plain message dialog.
#pragma once

#include <QString>

// The title that an executable path gives: the name after the last "/", cut at its first
// ".", every character after the first in lower case ("/opt/SAMPLER.EXE" gives "Sampler").
QString ApplicationTitleFromPath(const QString& executablePath);

// The running program's title (taken from its executable unless set explicitly).
QString ApplicationTitle();

// Sets the running program's title; TApplication sets it from its executable at start.
void SetApplicationTitle(const QString& title);
