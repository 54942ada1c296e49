// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef NEXTDEFINITION_H
#define NEXTDEFINITION_H

#include <dlfcn.h>

// The definition of `name` that the program's own stands in front of for
// every caller in the process: libjack's or the C library's.
template <typename Function> Function nextDefinition(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

#endif // NEXTDEFINITION_H
