// SPDX-License-Identifier: GPL-3.0-or-later
#include "menubar.h"

#include "keyshelp.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>

// Fills the window's menu bar and opens the two help windows on request. The window must already
// hold its Quit button, which the File menu's action clicks. An event filter on the Presets menu
// shows or hides its title as actions come and go. The object names are how other code finds the
// menus, as OutputMenu does with menuHelp.
MenuBar::MenuBar(QMainWindow* window)
    : QObject(window)
    , m_window(window)
{
    QMenuBar* bar = window->menuBar();
    QMenu* file = bar->addMenu(tr("&File"));
    file->setObjectName(QStringLiteral("menuFile"));
    m_quit = file->addAction(tr("&Quit"));
    m_quit->setObjectName(QStringLiteral("actionQuit"));
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quit->setMenuRole(QAction::QuitRole);
    // Through the button, so that both ways end the program alike.
    auto* quitButton = window->findChild<QPushButton*>(QStringLiteral("pushButton_quit"));
    connect(m_quit, &QAction::triggered, quitButton, &QPushButton::click);

    m_presets = bar->addMenu(tr("&Presets"));
    m_presets->setObjectName(QStringLiteral("menuPresets"));
    // Hiding the menu's own action takes its title out of the bar; the menu itself can still be
    // filled.
    m_presets->menuAction()->setVisible(false);
    // Must be in place before anything fills the menu: an action added earlier would not bring the
    // title up.
    m_presets->installEventFilter(this);

    QMenu* help = bar->addMenu(tr("&Help"));
    help->setObjectName(QStringLiteral("menuHelp"));
    QAction* keys = help->addAction(tr("&Keys and shortcuts"), this, &MenuBar::showKeysHelp);
    keys->setObjectName(QStringLiteral("actionKeysHelp"));
    QAction* about = help->addAction(tr("&About"), this, &MenuBar::showAbout);
    about->setObjectName(QStringLiteral("actionAbout"));
    about->setMenuRole(QAction::AboutRole);
}

bool MenuBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_presets
        && (event->type() == QEvent::ActionAdded || event->type() == QEvent::ActionRemoved)) {
        // ActionRemoved comes while the action is still in the list.
        const int count = m_presets->actions().size();
        // Removing one of two actions still counts 2, so the title stays; removing the last counts
        // 1 and hides it. An added action is already counted, so the first gives 1 and shows it.
        m_presets->menuAction()->setVisible(
            event->type() == QEvent::ActionAdded ? count > 0 : count > 1);
    }
    return QObject::eventFilter(watched, event);
}

void MenuBar::showKeysHelp()
{
    // Made at the first request and then reused; the QPointer turns null if the dialog is
    // destroyed, and the next request makes a new one.
    if (!m_keysHelp)
        m_keysHelp = new KeysHelp(m_quit->shortcut(), m_window);
    m_keysHelp->showBeside();
}

void MenuBar::showAbout()
{
    const QString name = QGuiApplication::applicationDisplayName();
    auto* box = new QMessageBox(QMessageBox::NoIcon, tr("About %1").arg(name),
        tr("<h3>%1 %2</h3>"
           "<p>A sine synthesizer for hearing and seeing an ADSR envelope.</p>"
           "<p>Licence: GPL-3.0-or-later (GNU General Public License, version 3 or "
           "any later version).</p>")
            .arg(name.toHtmlEscaped(), QCoreApplication::applicationVersion().toHtmlEscaped()),
        QMessageBox::Close, m_window);
    box->setObjectName(QStringLiteral("aboutBox"));
    // No pointer is kept: the box deletes itself when closed, and each request makes another.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}
