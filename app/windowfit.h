// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef WINDOWFIT_H
#define WINDOWFIT_H

#include <QHash>
#include <QObject>
#include <QSize>

class QMainWindow;
class QWidget;

// Keeps the window whole at any font size and on any screen. The form's
// texts get the room they need at the current fonts (a read-out the room of
// the widest value it can show, every key that of the widest note, the plot
// that of its axis labels), growing past their drawn sizes where a font
// asks for it; the window starts at its drawn size plus the menu bar,
// and when it is shown on a screen too small for that it takes the room the
// screen has, down to the layouts' minimum. Where even that is too large
// (a 1280x800 screen at scale 2) the form's margins and the gaps between
// its groups close up to a few pixels; on a screen smaller than that too
// the form scrolls.
class WindowFit : public QObject {
    Q_OBJECT

public:
    explicit WindowFit(QMainWindow* window);

    // The texts' room again, for the window's fonts now.
    void fitTexts();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitScreen();
    // Closes up the form's margins and fixed gaps.
    void tighten();

    QMainWindow* m_window;
    QHash<QWidget*, QSize> m_drawn; // each text widget's size in the form
    bool m_shown = false;
};

#endif // WINDOWFIT_H
