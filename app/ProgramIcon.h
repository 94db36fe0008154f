// The program's icon, a measured curve, built into the program in every installed size.
#pragma once

#include <QIcon>

QIcon ProgramIcon();
