// A picture open or save dialog: Qt's own (non-native) file dialog with the
// bitmap and JPEG filters, no default suffix, and a preview of the selected
// picture beside the file list.
#pragma once

#include <QFileDialog>
#include <QImage>
#include <QString>

class QLabel;

class PictureDialog : public QFileDialog {
    Q_OBJECT
public:
    PictureDialog(QWidget* owner, QFileDialog::AcceptMode mode);

    // Runs the dialog modally; true when the user accepted a file.
    bool Execute();
    // The full path of the chosen file.
    QString FileName() const;

    // The picture shown as the preview of `path`; null when there is none.
    // Reads no more of the file than the preview shows and never blocks.
    static QImage PreviewOf(const QString& path);

public slots:
    // In the save dialog, asks before a file would be replaced.
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool ConfirmReplace();
    void ShowPreview(const QString& path);

    QLabel* preview_ = nullptr;
};
