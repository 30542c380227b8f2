// The Preferences dialog (Ctrl+comma): one check box per preference; each
// change is applied at once (Changed) and kept by the window.
#pragma once

#include <QDialog>

#include "Preferences.h"
#include "ui_PreferencesDialog.h"

class QCheckBox;

class PreferencesDialog : public QDialog, public Ui::PreferencesDialog {
    Q_OBJECT
public:
    explicit PreferencesDialog(QWidget* owner);

    // Sets the check boxes without reporting a change.
    void Show(const ViewPreferences& preferences);
    ViewPreferences Chosen() const;
    // The check box of the preference with `key`.
    QCheckBox* Box(const char* key) const;

signals:
    void Changed(const ViewPreferences& preferences);

private:
    bool showing_ = false;
};
