// The main window: the fixed layout of FormMain.ui, the image store, the hook
// on the drawing surface pnDraw that ends every paint with the image and a
// fresh status line, and the commands of the buttons.
//
// Where the members are defined: the layout, the hook, the commands, the
// load path and the title in FormMain.cpp; zoom and the page keys in
// FormView.cpp, with the title. Fitting the frame to the screen is FrameFitter's.
#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

#include "store/DibImage.h"
#include "DeviceContext.h"
#include "EarlyRead.h"
#include "HookPanel.h"
#include "KeyHelp.h"
#include "Preferences.h"
#include "ui_FormMain.h"

class FrameFitter;
class PictureDialog;
class PreferencesDialog;
class QLabel;
class QMessageBox;
class QShortcut;
class QTimer;

// Number of DrawImage runs since the program started; never reset.
extern std::int32_t paintCount;

class TFrmMain : public QWidget, public Ui::TFrmMain {
    Q_OBJECT
public:
    // Builds the layout, the image store and the hook on pnDraw, then runs
    // the create event (FormCreate).
    explicit TFrmMain(QWidget* owner = nullptr);
    // Runs the destroy event (FormDestroy) before anything is torn down.
    ~TFrmMain() override;

    // Create event: takes the device context of pnDraw for the window's life.
    void FormCreate();
    // Destroy event: gives the device context back and takes the hook out,
    // so no paint can reach DrawImage afterwards. Running it twice is harmless.
    void FormDestroy();

    // pnDraw's message handler: the panel's own handling first, then, for a
    // paint, DrawImage.
    void DrawSurfaceWndProc(TMessage& message);
    // Sizes pnDraw to the image, draws it through drawDC and writes the
    // status line into Label2.
    void DrawImage();

    // Opens `path` the way the Load command opens the file chosen in its
    // dialog: LoadBmp (with its messages), then DrawImage. Used for the file
    // named on the command line and for a file dropped on the window. True
    // when the file was read; LastLoad() says why not. A file `named` on
    // the command line that is missing or no regular file is named in the
    // title with the reason.
    bool OpenFile(const QString& path, bool named = false);
    // What the last load of a file gave (set before its message box shows).
    const LoadResult& LastLoad() const { return lastLoad; }
    // The read of the file named on the command line, started before the
    // window was built: the next load of that name takes its image instead
    // of reading the file again (any other load gives it up).
    void SetEarlyRead(std::unique_ptr<EarlyRead> read) { earlyRead = std::move(read); }

    // Makes the window's frame fit inside `available` (a screen's available
    // area), keeping its designed place and size where they fit and never
    // going below the least size.
    void FitInto(const QRect& available);
    // The least client size: below it the bottom strip's controls would
    // overlap or the status line would have no room for its last field.
    QSize LeastClientSize() const;
    // The whole status text of the last DrawImage; Label2 shows as much of it
    // as fits, and the whole text as its tooltip when it does not.
    QString StatusLine() const { return statusLine; }
    // Shows `text` as the status line, fitted to the strip.
    void ShowStatusLine(const QString& text);
    // The folder both picture dialogs open in next.
    QString DialogFolder() const { return dialogFolder; }

    DibImage& Image() { return image; }
    PictureDialog* OpenDialog() const { return OpenPictureDialog1; }
    PictureDialog* SaveDialog() const { return SavePictureDialog1; }
    QTimer* Timer() const { return Timer1; }

    // Zoom: the image is drawn at Zoom() times its size; 1 after every load.
    double Zoom() const { return zoom; }
    // One step larger or smaller, 1:1, or as large as fits the image area;
    // the point of the image at the view's centre stays there.
    void ZoomIn();
    void ZoomOut();
    void ZoomReset();
    void ZoomToFit();
    // One step larger (`steps` > 0) or smaller about `anchor`, a point of the
    // image area's viewport: the point of the image under it stays there.
    void ZoomAbout(int steps, QPoint anchor);

    // Loads the next or the previous BMP file of the folder, in the order a
    // file manager shows (NaturalLess), going on from the file last read or
    // last tried by these keys, as Load loads a chosen file. At either end the
    // title says so and nothing is loaded.
    void OpenNextFile();
    void OpenPreviousFile();

    // F1: the list of keys and mouse actions, beside the window.
    void ShowKeyHelp();
    QWidget* KeyHelp() const;
    // Every key and mouse action of the window and what it does.
    QList<HelpRow> HelpRows() const { return helpRows; }

    // The file shown (its full path, the name completed); empty before one.
    QString ShownFile() const { return shownFile; }

    // The preferences in effect: those of the settings file when the window
    // was made, all off without one.
    const ViewPreferences& Preferences() const { return preferences; }
    // Applies `chosen` at once (the store's reading and drawing, the picture
    // area, the keys); keeps nothing on disk.
    void SetPreferences(const ViewPreferences& chosen);
    // Ctrl+comma: the Preferences dialog beside the window; each change is
    // applied and written to the settings file at once.
    void ShowPreferences();
    PreferencesDialog* PreferencesBox() const { return preferencesBox; }
    // follow_window: F11 turns full screen on and off, Esc leaves it.
    void ToggleFullScreen();
    void LeaveFullScreen();
    // quiet_paging: the bar over the picture area that names a file paging
    // could not show (hidden while there is none).
    QLabel* PagingBar() const { return pagingBar; }
    // quiet_paging: Home and End open the first and the last BMP file of the
    // folder; Left and Right page when the picture has no horizontal scroll
    // range, and scroll it otherwise.
    void OpenFirstFile();
    void OpenLastFile();
    void ArrowPageLeft();
    void ArrowPageRight();

public slots:
    void btLoadClick();
    void btSaveClick();
    void btRandomClick();
    void Button1Click();
    void Timer1Timer();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void ApplyFonts();
    // pnMain follows a smaller client area; the strip's buttons keep to its
    // right edge and the status text fits what they leave.
    void FollowClientArea();
    void LayoutStrip();
    void FitStatus();
    void BindKeys();
    void CloseWindow();
    // Runs `dialog` in the current dialog folder; true when a file was chosen.
    bool RunPictureDialog(PictureDialog* dialog);
    // The one load path of the window: LoadBmp under the busy cursor, with
    // the program's own message when memory runs out; a file read moves the
    // dialog folder and the page keys' place, and the title names it. `path`
    // is read as `name` from the open folder `folder` when one is given (a
    // sample, read through the held project root).
    bool LoadFile(const std::string& path, int folder = -1, const std::string& name = {});
    void SaveFile(const std::string& path);
    void RememberFolderOf(const std::string& path);
    // A random sample image: load it, show its path, redraw.
    void RandomPick();
    // The title's note when `command` finds no project folder to use.
    QString NoProjectFolderNote(const QString& command) const;

    // Names `file` in the title as the file shown, with `note` after it for
    // as long as it is shown (empty for none).
    void ShowFileInTitle(const QString& file, const QString& note);
    // The title for the shown file with `note` after it for now; without
    // one, the shown file's own note.
    void UpdateTitle(const QString& note = QString());
    void SetZoom(double factor, QPoint anchor);
    QPoint ViewCentre() const;
    void OpenNeighbour(int step);
    // Opens `names[index]` of the folder `folder` as a page key does.
    void OpenListed(const QString& folder, const QStringList& names, qsizetype index);
    void OpenFolderEnd(bool last);
    // The load's failure, shown as its box, or, while paging quietly, in
    // the bar over the picture area.
    void ShowFailure(const LoadResult& result);
    // The zoom a file opens at: 1:1, or with keep_fit the chosen zoom, or
    // fitted when the image is larger than the image area.
    double OpeningZoom() const;
    // The zoom at which the whole image fits the image area.
    double FitZoom() const;
    // The image's size at the current zoom, at least one pixel a side.
    QSize ZoomedSize() const;

    PictureDialog* SavePictureDialog1 = nullptr;
    PictureDialog* OpenPictureDialog1 = nullptr;
    QTimer* Timer1 = nullptr;
    WindowProcedure savedWndProc;
    DibImage image;
    HDC drawDC = nullptr;

    FrameFitter* frameFitter = nullptr;
    double zoom = 1.0;
    QString shownFile;   // the file whose picture is shown, its name completed
    qsizetype shownPlace = 0;  // its place in its folder's order (from 1), 0 if not listed
    qsizetype shownCount = 0;
    QString fileNote;    // what the title says of the shown file while it is shown (short, saved)
    QString pageFrom;    // where the page keys go on from: the file last read or tried
    // A page key's listing of the folder, for the title of the file it opens,
    // so one press lists the folder once.
    QString listedFolder;
    QStringList listedNames;
    LoadResult lastLoad;
    std::unique_ptr<EarlyRead> earlyRead;
    int loadDesignedLeft = 0;
    QString statusLine;
    QString dialogFolder;
    QList<HelpRow> helpRows;
    QMessageBox* keyHelp = nullptr;

    ViewPreferences preferences;
    PreferencesDialog* preferencesBox = nullptr;
    QLabel* pagingBar = nullptr;
    QString fileKind;   // the shown file's own kind when the decoders read it
    bool paging = false;      // a page key's load is running
    bool namedFile = false;   // the command line's file is being opened
    bool zoomChosen = false;  // keep_fit: a zoom was chosen by a key or the wheel since the last fit
    QList<QShortcut*> followKeys;  // F11, Esc: with follow_window only
    QList<QShortcut*> pagingKeys;  // Left, Right, Home, End: with quiet_paging only
};

// The one main window, while it exists.
extern TFrmMain* FrmMain;

// The key that closes the window: the platform's standard Quit key, or
// Ctrl+Q where the platform has none.
QKeySequence QuitKey();

// The status line as DrawImage builds it.
std::string StatusText(std::int32_t count, std::int32_t lineResult, std::int32_t pixelSum,
                       std::int32_t bitCount, std::int32_t width, std::int32_t height,
                       std::int32_t drawResult);
