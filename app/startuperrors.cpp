// SPDX-License-Identifier: GPL-3.0-or-later
#include "startuperrors.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace {

bool dialogsOn = false;

} // namespace

void StartupErrors::setDialogs(bool on)
{
    dialogsOn = on;
}

bool StartupErrors::dialogs()
{
    return dialogsOn;
}

void StartupErrors::fatal(const QString& text)
{
    if (dialogsOn) {
        // What the console got stays first in a launcher's journal.
        std::fflush(nullptr);
        QMessageBox::critical(nullptr, QGuiApplication::applicationDisplayName(), text);
    }
    exit(1);
}

void StartupErrors::warning(QWidget* window, const QString& text)
{
    if (!dialogsOn)
        return;
    QTimer::singleShot(0, window, [window, text] {
        auto* box = new QMessageBox(QMessageBox::Warning, QGuiApplication::applicationDisplayName(),
            text, QMessageBox::Ok, window);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        box->show();
    });
}
