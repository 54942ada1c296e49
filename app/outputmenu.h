// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef OUTPUTMENU_H
#define OUTPUTMENU_H

#include <QObject>

#include <vector>

struct OutputChoice;
class QActionGroup;
class QMainWindow;
class QMenu;
class SessionStream;

// Settings > Output: "Automatic" and every output the back-end choice can
// use now, read again each time the menu opens. A choice is remembered and
// played on from the next note on; a sounding note is never cut for it.
class OutputMenu : public QObject {
    Q_OBJECT

public:
    OutputMenu(QMainWindow* window, SessionStream& stream);

    // Lists the outputs there are now, the one wanted checked.
    void listOutputs();

private:
    void list(const std::vector<OutputChoice>& candidates);
    void choose(const QString& key);

    SessionStream& m_stream;
    QMenu* m_menu;
    QActionGroup* m_group;
};

#endif // OUTPUTMENU_H
