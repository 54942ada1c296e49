// SPDX-License-Identifier: GPL-3.0-or-later
#include "outputmenu.h"

#include "audio/outputchoice.h"
#include "audio/outputselection.h"
#include "audio/sessionstream.h"

#include <QAction>
#include <QActionGroup>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

OutputMenu::OutputMenu(QMainWindow* window, SessionStream& stream)
    : QObject(window)
    , m_stream(stream)
{
    QMenuBar* bar = window->menuBar();
    auto* settings = new QMenu(tr("&Settings"), bar);
    settings->setObjectName(QStringLiteral("menuSettings"));
    auto* help = bar->findChild<QMenu*>(QStringLiteral("menuHelp"));
    bar->insertMenu(help ? help->menuAction() : nullptr, settings);
    m_menu = settings->addMenu(tr("&Output"));
    m_menu->setObjectName(QStringLiteral("menuOutput"));
    m_group = new QActionGroup(this);
    m_group->setExclusive(true);
    // Devices come and go: the list is made when it is looked at.
    connect(m_menu, &QMenu::aboutToShow, this, &OutputMenu::listOutputs);
    // Until then "Automatic" alone: asking the back ends takes time that
    // the start-up need not wait for.
    list({});
}

void OutputMenu::listOutputs()
{
    list(outputCandidates());
}

void OutputMenu::list(const std::vector<OutputChoice>& candidates)
{
    for (QAction* action : m_group->actions())
        delete action;
    const QString wanted = OutputSelection::session().wanted();
    // What the wanted output is listed as; automatic when it is not there.
    QString checked = candidates.empty() ? wanted : OutputSelection::kAutomatic;
    for (const OutputChoice& c : candidates)
        if (wanted != OutputSelection::kAutomatic && OutputSelection::names(wanted, c)) {
            checked = OutputSelection::keyOf(c);
            break;
        }
    for (const OutputSelection::Entry& entry : OutputSelection::entries(candidates)) {
        // A device's "Speakers & Headphones" is text, not a mnemonic.
        QAction* action
            = m_menu->addAction(QString(entry.label).replace('&', QStringLiteral("&&")));
        action->setCheckable(true);
        action->setData(entry.key);
        action->setChecked(entry.key == checked);
        m_group->addAction(action);
        const QString key = entry.key;
        connect(action, &QAction::triggered, this, [this, key] { choose(key); });
    }
}

void OutputMenu::choose(const QString& key)
{
    OutputSelection::session().choose(key);
    m_stream.reopenForSelection();
}
