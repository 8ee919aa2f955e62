// SPDX-License-Identifier: MIT
#include "Controls.h"

#include <QDrag>
#include <algorithm>
#include <QFont>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>


namespace zorvel::app {

namespace {

// Carries the window's own drags through Qt as tagged text in a private MIME format and turns Qt
// events into handler calls. A list's startDrag packs its name with MakeDragData; on enter, move
// and drop the target unpacks it with ReadDragData and asks OnDragOver, and a drop it grants ends
// in OnDragDrop. The payload names the source control, not the dragged row, so the handlers must
// remember the row themselves. Foreign data is refused by the list but left to QTextEdit by the
// editor.
constexpr const char* DragMime = "application/x-zorvel-control";

// Accepts or refuses a drag over a control by its handler's word.
template <class TEvent>
bool TakeDrag(TEvent* event, const std::function<bool(const TDragSource&)>& over) {
    // The result says whether the drag was the window's own, not whether it was accepted; on false
    // the event is untouched and the caller must settle it.
    TDragSource source;
    if (!ReadDragData(event->mimeData(), source)) return false;
    if (over && over(source)) event->acceptProposedAction();
    else event->ignore();
    return true;
}

} // namespace

QFont PixelFont(const char* Family, int PixelHeight, bool Bold) {
    QFont font(QString::fromLatin1(Family));
    font.setPixelSize(PixelHeight);
    font.setBold(Bold);
    return font;
}

void FitLabel(QWidget& Label, int Left, int Top, int Width, int Height) {
    // The size hint follows the label's text and font, so set both first. With Width 60, a hint of
    // 74 gives 74 and a hint of 50 leaves 60.
    Label.setGeometry(Left, Top, std::max(Width, Label.sizeHint().width()), Height);
}

void InstallFontSubstitutes() {
    // DejaVu Sans descends from the face Verdana was modelled on; its
    // condensed cut runs about as wide as MS Sans Serif, so captions fit.
    QFont::insertSubstitutions("MS Sans Serif", {"DejaVu Sans Condensed", "Liberation Sans", "Arial"});
    QFont::insertSubstitutions("Verdana", {"DejaVu Sans", "Bitstream Vera Sans"});
}

QMimeData* MakeDragData(const TDragSource& Source) {
    auto* data = new QMimeData;
    // A list named ListBox2 travels as "ListBox:ListBox2".
    data->setData(DragMime, QByteArray(Source.IsListBox ? "ListBox:" : "Control:") +
                                QByteArray::fromStdString(Source.Name));
    return data;
}

bool ReadDragData(const QMimeData* Data, TDragSource& Source) {
    if (!Data || !Data->hasFormat(DragMime)) return false;
    const QByteArray value = Data->data(DragMime);
    // Splitting at the first colon keeps later colons in the name. Source is written only once the
    // data has passed every check.
    const qsizetype colon = value.indexOf(':');
    if (colon < 0) return false;
    Source.IsListBox = value.left(colon) == "ListBox";
    Source.Name = value.mid(colon + 1).toStdString();
    return true;
}

QSize TFixedRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(FHeight);
    return size;
}

TListBox::TListBox(QWidget* Parent) : QListWidget(Parent) {
    setFrameShape(QFrame::NoFrame);
    setUniformItemSizes(true);
    // A view does not own its delegate; the parent passed here deletes it.
    setItemDelegate(new TFixedRowDelegate(16, this));
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setAcceptDrops(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void TListBox::SetEntries(const QStringList& Entries, int Current) {
    clear();
    addItems(Entries);
    // clear() has dropped the current row, so the caller passes the one to restore; -1 leaves
    // nothing selected.
    setCurrentRow(Current, Current >= 0 ? QItemSelectionModel::ClearAndSelect
                                        : QItemSelectionModel::Clear);
}

void TListBox::startDrag(Qt::DropActions) {
    // The handler runs before the drag exists, so it can note the current row for the drop.
    if (!OnStartDrag || !OnStartDrag()) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(MakeDragData({true, objectName().toStdString()}));
    drag->exec(Qt::CopyAction);
}

void TListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    QListWidget::mouseDoubleClickEvent(event);
    if (OnDblClick) OnDblClick();
}

void TListBox::dragEnterEvent(QDragEnterEvent* event) {
    if (!TakeDrag(event, OnDragOver)) event->ignore();
}

void TListBox::dragMoveEvent(QDragMoveEvent* event) {
    if (!TakeDrag(event, OnDragOver)) event->ignore();
}

void TListBox::dropEvent(QDropEvent* event) {
    TDragSource source;
    // The handler is asked again at the drop itself. The base class is not called, so Qt adds no
    // row and OnDragDrop alone changes the list.
    if (!ReadDragData(event->mimeData(), source) || !OnDragOver || !OnDragOver(source)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (OnDragDrop) OnDragDrop();
}

void TListBox::keyReleaseEvent(QKeyEvent* event) {
    QListWidget::keyReleaseEvent(event);
    // A held key can also produce auto-repeat releases; skipping them gives one call per real
    // release.
    if (OnKeyUp && event->key() == Qt::Key_Delete && !event->isAutoRepeat()) OnKeyUp(VK_DELETE);
}

TRichEdit::TRichEdit(QWidget* Parent) : QTextEdit(Parent) {
    setFrameShape(QFrame::NoFrame);
    setAcceptRichText(true);
    setTabChangesFocus(true);
}

void TRichEdit::dragEnterEvent(QDragEnterEvent* event) {
    if (!TakeDrag(event, OnDragOver)) QTextEdit::dragEnterEvent(event);
}

void TRichEdit::dragMoveEvent(QDragMoveEvent* event) {
    if (!TakeDrag(event, OnDragOver)) QTextEdit::dragMoveEvent(event);
}

void TRichEdit::dropEvent(QDropEvent* event) {
    TDragSource source;
    if (!ReadDragData(event->mimeData(), source)) {
        QTextEdit::dropEvent(event);
        return;
    }
    // A refused drag of the window's own stops here, so the base class never sees it.
    if (!OnDragOver || !OnDragOver(source)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (OnDragDrop) OnDragDrop();
}

TStatusCell::TStatusCell(QWidget* Parent)
    : QWidget(Parent), FCanvas(16, 16, QImage::Format_ARGB32_Premultiplied) {
    // A new QImage has undefined pixels, so it must be cleared before pictures are blended over
    // it.
    FCanvas.fill(Qt::transparent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TStatusCell::Draw(const QImage& Picture) {
    QPainter p(&FCanvas);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.drawImage(0, 0, Picture);
    p.end();
    update();
}

void TStatusCell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Drawing into rect() scales the canvas when the widget is not 16 x 16.
    p.drawImage(rect(), FCanvas);
}

int TZorvelStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                            QStyleHintReturn* returnData) const {
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    // No delay means a typed character is masked at once, even where the platform style would show
    // it briefly.
    if (hint == SH_LineEdit_PasswordMaskDelay) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

} // namespace zorvel::app
