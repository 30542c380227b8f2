/*
 * Turns the rows into an HTML table and hands it to a message box as its informative text, under a
 * plain-text heading.
 */
#include "KeyHelp.h"

#include <QMessageBox>

QString KeyHelpHtml(const QList<HelpRow>& rows) {
    QString html = QStringLiteral("<table cellspacing=\"2\" cellpadding=\"2\">");
    for (const HelpRow& row : rows) {
        // Escaped, a key such as "<" is shown as itself and not read as the start of a tag.
        html += QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>")
                    .arg(row.keys.toHtmlEscaped(), row.action.toHtmlEscaped());
    }
    return html + QStringLiteral("</table>");
}

// A non-null `owner` deletes the box with itself; otherwise the caller must.
QMessageBox* MakeKeyHelp(QWidget* owner, const QList<HelpRow>& rows) {
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Keys and mouse - FrmMain"),
                                QStringLiteral("Keys and mouse"), QMessageBox::Close, owner);
    box->setObjectName(QStringLiteral("keyHelp"));
    box->setWindowModality(Qt::NonModal);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(KeyHelpHtml(rows));
    return box;
}
