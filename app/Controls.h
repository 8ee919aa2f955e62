// SPDX-License-Identifier: MIT
// The few controls that the window needs beyond Qt's own: list boxes and a
// rich-text editor whose drags and drops go to the window's handlers, the
// status cells, fixed row heights, and the style that masks passwords with
// "*". Each control forwards its events through std::function members.
#pragma once

#include <QImage>
#include <QListWidget>
#include <QProxyStyle>
#include <QStyledItemDelegate>
#include <QTextEdit>
#include <functional>

#include "MainWindowLogic.h"

class QMimeData;

namespace zorvel::app {

// Names a control and puts it at its place in its window.
template <class TWidget>
TWidget* Place(TWidget* w, const char* name, int left, int top, int width, int height) {
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(left, top, width, height);
    return w;
}

// A font of Family at a character height of PixelHeight (the substitute
// family where that one is not installed keeps the height).
QFont PixelFont(const char* Family, int PixelHeight, bool Bold = false);
// A label at its place and height that widens, as the toolkit's self-sizing
// labels do, when the substitute font runs wider than the designed width.
void FitLabel(QWidget& Label, int Left, int Top, int Width, int Height);
// Makes the families named by the window resolve to installed look-alikes.
void InstallFontSubstitutes();

// The data of one of the window's own drags: who started it.
QMimeData* MakeDragData(const TDragSource& Source);
// False when the data is not one of the window's drags (text dragged in from
// another program, say).
bool ReadDragData(const QMimeData* Data, TDragSource& Source);

// Rows of a fixed height, as the window's lists and drop-downs draw them.
class TFixedRowDelegate : public QStyledItemDelegate {
public:
    TFixedRowDelegate(int Height, QObject* Parent) : QStyledItemDelegate(Parent), FHeight(Height) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int FHeight;
};

class TListBox : public QListWidget {
public:
    explicit TListBox(QWidget* Parent);

    // Asked when a drag is about to start; false: no drag.
    std::function<bool()> OnStartDrag;
    std::function<void()> OnDblClick;
    // Unset: the list takes no drops.
    std::function<bool(const TDragSource&)> OnDragOver;
    std::function<void()> OnDragDrop;
    // Windows virtual key codes (VK_DELETE for Delete), once the key is released.
    std::function<void(uint16_t)> OnKeyUp;

    void SetEntries(const QStringList& Entries, int Current);

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
};

class TRichEdit : public QTextEdit {
public:
    explicit TRichEdit(QWidget* Parent);

    std::function<bool(const TDragSource&)> OnDragOver;
    std::function<void()> OnDragDrop;

protected:
    // The window's own drags go to the handlers; anything else (text from
    // another program) is taken as the editor always takes it.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

// A 16 x 16 cell that keeps what was drawn into it: each picture goes over
// the previous ones through its mask, and nothing clears it.
class TStatusCell : public QWidget {
public:
    explicit TStatusCell(QWidget* Parent);
    void Draw(const QImage& Picture);
    const QImage& Canvas() const { return FCanvas; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage FCanvas;
};

// Password fields show "*" for each character.
class TZorvelStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override;
};

} // namespace zorvel::app
