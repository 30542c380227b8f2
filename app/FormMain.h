// The main window: the fixed layout of FormMain.ui, the image store, the hook
// on the drawing surface pnDraw that ends every paint with the image and a
// fresh status line, and the commands of the buttons.
#pragma once

#include <QKeySequence>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <string>

#include "DibImage.h"
#include "DeviceContext.h"
#include "HookPanel.h"
#include "ui_FormMain.h"

class PictureDialog;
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
    // when the file was read; LastLoad() says why not.
    bool OpenFile(const QString& path);
    // What the last load of a file gave (set before its message box shows).
    const LoadResult& LastLoad() const { return lastLoad; }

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
    // One step larger or smaller, 1:1, or as large as fits the image area.
    void ZoomIn();
    void ZoomOut();
    void ZoomReset();
    void ZoomToFit();

    // Loads the next or the previous BMP file, in name order, of the folder of
    // the file last read, as Load loads a chosen file; at either end, or
    // before any file was read, nothing happens.
    void OpenNextFile();
    void OpenPreviousFile();

public slots:
    void btLoadClick();
    void btSaveClick();
    void btRandomClick();
    void Button1Click();
    void Timer1Timer();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void ApplyFonts();
    // pnMain follows the client area; the strip's buttons keep to its right
    // edge and the status text fits what they leave.
    void FollowClientArea();
    void LayoutStrip();
    void FitStatus();
    void BindKeys();
    // Runs `dialog` in the current dialog folder; true when a file was chosen.
    bool RunPictureDialog(PictureDialog* dialog);
    // LoadBmp under the busy cursor; a file read moves the dialog folder.
    // `path` is read as `name` from the open folder `folder` when one is
    // given (a sample, read through the held project root).
    bool LoadFile(const std::string& path, int folder = -1, const std::string& name = {});
    void SaveFile(const std::string& path);
    void RememberFolderOf(const std::string& path);
    // A random sample image: load it, show its path, redraw.
    void RandomPick();
    void FitOuterSize();

    PictureDialog* SavePictureDialog1 = nullptr;
    PictureDialog* OpenPictureDialog1 = nullptr;
    QTimer* Timer1 = nullptr;
    WindowProcedure savedWndProc;
    DibImage image;
    HDC drawDC = nullptr;
    void SetZoom(double factor);
    void OpenNeighbour(int step);
    // The image's size at the current zoom, at least one pixel a side.
    QSize ZoomedSize() const;

    double zoom = 1.0;
    QString lastRead;  // the file last read, its name completed
    LoadResult lastLoad;
    QSize designedClient;
    int loadDesignedLeft = 0;
    QString statusLine;
    QString dialogFolder;
    bool outerSizeFitted = false;
    QSize fittedFrame;  // the frame's extra size when the window was last fitted
    bool screenFitted = false;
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
