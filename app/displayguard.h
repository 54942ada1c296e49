// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef DISPLAYGUARD_H
#define DISPLAYGUARD_H

// Armed around the construction of the GUI application. When Qt finds no
// window system to show the window on (no display, a display that does not
// answer, a platform plugin that does not exist) it ends the process with an
// abort, a core dump and a hint to reinstall the program. The guard turns
// that into one line on standard error naming what is missing, and status 1.
//
// While armed it holds back every message Qt logs, since on the way to that
// failure Qt explains it several times over; release() hands them on as Qt
// would have printed them, once the application exists.
class DisplayGuard {
public:
    DisplayGuard();
    ~DisplayGuard();
    DisplayGuard(const DisplayGuard&) = delete;
    DisplayGuard& operator=(const DisplayGuard&) = delete;

    void release();
};

#endif // DISPLAYGUARD_H
