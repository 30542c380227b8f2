// The main window's title: "FrmMain" until a file is shown; then the file's
// name (as messages show names: ShownText), its place in its folder and the
// zoom when it is not 1:1, a note when there is one, and "FrmMain" last:
//   "cat.bmp (4/20, 200%) - the file ends after 120 of 600 rows - FrmMain"
#pragma once

#include <QString>

// The window's own caption, which every title ends with.
inline constexpr const char* kWindowCaption = "FrmMain";

struct TitleParts {
    QString file;         // the shown file's name, without its folder; empty before one
    qsizetype place = 0;  // its place in its folder's order, from 1; 0 when not known
    qsizetype count = 0;  // the number of files in that order
    double zoom = 1;
    QString note;  // something the user is told without a click; empty for none
    QString kind;  // the file's own kind when it is not a plain 8 or 24-bit file; empty otherwise
};

QString WindowTitle(const TitleParts& parts);

// A zoom as a percentage: whole numbers from 100 %, up to two decimals below.
QString ZoomText(double zoom);
