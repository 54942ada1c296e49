// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef MENUBAR_H
#define MENUBAR_H

#include <QObject>
#include <QPointer>

class KeysHelp;
class QAction;
class QMainWindow;
class QMenu;

// The window's menus: File (Quit, Ctrl+Q), Presets, and Help (Keys and
// shortcuts, About). File > Quit does what the Quit button does. Presets
// stays out of the bar until something is put in it.
class MenuBar : public QObject {
    Q_OBJECT

public:
    explicit MenuBar(QMainWindow* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showKeysHelp();
    void showAbout();

    QMainWindow* m_window;
    QMenu* m_presets;
    QAction* m_quit;
    QPointer<KeysHelp> m_keysHelp;
};

#endif // MENUBAR_H
