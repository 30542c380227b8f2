/*
 * Fills the form's check boxes from the preference table, finding each by an object name equal to
 * its key. A user's click sends the whole set through Changed, while Show sets the boxes silently
 * under the showing_ flag.
 */
#include "PreferencesDialog.h"

#include <QCheckBox>
#include <QPushButton>

PreferencesDialog::PreferencesDialog(QWidget* owner) : QDialog(owner) {
    setupUi(this);
    setObjectName(QStringLiteral("preferences"));
    setWindowModality(Qt::NonModal);
    where->setText(QStringLiteral("Kept in %1, group [view]").arg(PreferencesFile()));
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    for (const PreferenceEntry& entry : PreferenceEntries()) {
        // The form must hold a check box named for each key, as the pointer is used without a null
        // check.
        QCheckBox* box = Box(entry.key);
        box->setText(QString::fromUtf8(entry.label));
        box->setToolTip(QStringLiteral("%1 (key %2)").arg(QString::fromUtf8(entry.help), QLatin1String(entry.key)));
        connect(box, &QCheckBox::toggled, this, [this] {
            if (!showing_) emit Changed(Chosen());
        });
    }
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
}

QCheckBox* PreferencesDialog::Box(const char* key) const {
    return findChild<QCheckBox*>(QLatin1String(key));
}

void PreferencesDialog::Show(const ViewPreferences& preferences) {
    // setChecked emits toggled for a box whose state changes; unguarded, Changed would go out with
    // only some boxes set.
    showing_ = true;
    for (const PreferenceEntry& entry : PreferenceEntries()) Box(entry.key)->setChecked(preferences.*entry.member);
    showing_ = false;
}

ViewPreferences PreferencesDialog::Chosen() const {
    ViewPreferences preferences;
    for (const PreferenceEntry& entry : PreferenceEntries()) preferences.*entry.member = Box(entry.key)->isChecked();
    return preferences;
}
