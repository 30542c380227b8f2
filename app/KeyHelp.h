// The list of keys and mouse actions that F1 shows: a box that needs no
// answer and stays beside the window until it is closed.
#pragma once

#include <QList>
#include <QString>

class QMessageBox;
class QWidget;

struct HelpRow {
    QString keys;    // the key or mouse action, as the user presses it
    QString action;  // what it does
};

// The rows as a table, keys on the left.
QString KeyHelpHtml(const QList<HelpRow>& rows);

// A non-modal box named "keyHelp" over `owner` that lists `rows`; not shown.
QMessageBox* MakeKeyHelp(QWidget* owner, const QList<HelpRow>& rows);
