// SPDX-License-Identifier: MIT
#include "Unit1.h"

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "Edge.h"
#include "MessageBoxes.h"
#include "StatusPictures.h"

namespace zorvel::app {

const char* const Form1Caption = "Zorvel v0.70 (alpha) by the Zorvel developers";

namespace {

const QColor LightGreen(192, 220, 192);
const QColor Cream(255, 251, 240);

// The parent given to the constructor owns the button, so the returned pointer is for use only and
// must not be deleted.
QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, int left, int top,
                        int width) {
    return Place(new QPushButton(QString::fromUtf8(caption), parent), name, left, top, width, 25);
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* caption, int left, int top,
                  int width) {
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    label->setObjectName(QString::fromLatin1(name));
    FitLabel(*label, left, top, width, 13);
    return label;
}

TListBox* MakeListBox(QWidget* parent, const char* name, int left, int top, int width, int height) {
    TListBox* list = Place(new TListBox(parent), name, left, top, width, height);
    // Works on a copy of the list's palette and replaces only Base, the colour behind the entries;
    // text and selection colours stay as they were.
    QPalette palette = list->palette();
    palette.setColor(QPalette::Base, Cream);
    list->setPalette(palette);
    list->setFont(PixelFont("Verdana", 13));
    return list;
}

// CR LF in the library's texts, a line feed in Qt's.
QString LinesToQt(const std::string& text) {
    QString s = ToQt(text);
    // Only the pair is replaced; a CR or LF standing alone passes through unchanged.
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return s;
}

// A log entry in Qt's terms. The logic has put the line breaks it knows in
// their place; the separators only Unicode has would still end a line on
// screen, so they become spaces.
QString LogToQt(const std::string& text) {
    QString s = LinesToQt(text);
    // Each separator is swapped for exactly one space, so the line feeds alone decide how many
    // blocks an entry takes in Memo1, and DropOldestLogLines counts in those blocks.
    for (QChar& c : s)
        if (c == QChar::LineSeparator || c == QChar::ParagraphSeparator || c == QChar(0x85))
            c = QLatin1Char(' ');
    return s;
}

} // namespace

void CentreOnScreen(QWidget& Window) {
    const QScreen* screen = Window.screen() ? Window.screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    // The available area leaves out taskbars and docks. For a 1920 by 1040 area at 0,0 the centre
    // is 959,519; half of the 609 by 368 main window is 304,184, so it lands at 655,335.
    QRect area = screen->availableGeometry();
    Window.move(area.center() - QPoint(Window.width() / 2, Window.height() / 2));
}

TForm1::TForm1(TEventLoop& Loop, const std::string& Server, uint16_t Port)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint) {
    setObjectName("Form1");
    setWindowTitle(QString::fromUtf8(Form1Caption));
    // There is no layout: the children stand at fixed coordinates worked out for this size, so the
    // right column ends at 496 + 113 = 480 + 129 = 609. A change of size here moves none of them.
    setFixedSize(609, 368);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, LightGreen);
    setPalette(palette);
    setAutoFillBackground(true);
    setFont(PixelFont("MS Sans Serif", 11));

    Button2 = MakeButton(this, "Button2", "Настроить ICQ", 4, 3, 97);
    Button1 = MakeButton(this, "Button1", "Connect", 106, 3, 81);
    Button4 = MakeButton(this, "Button4", "Получить номер ICQ", 192, 3, 137);

    Memo1 = Place(new QPlainTextEdit(this), "Memo1", 0, 31, 481, 258);
    Memo1->setFrameShape(QFrame::NoFrame);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setTabChangesFocus(true);
    // What others wrote is shown as it came; nobody edits it afterwards.
    Memo1->setReadOnly(true);
    // Has to follow setReadOnly, which sets the interaction flags itself and would overwrite
    // these. The keyboard flag lets the log be selected without a mouse.
    Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Memo1->setFont(PixelFont("Verdana", 13));

    RichEdit1 = Place(new TRichEdit(this), "RichEdit1", 0, 288, 481, 81);
    RichEdit1->setFont(PixelFont("Verdana", 13));

    Label1 = MakeLabel(this, "Label1", "Все контакты:", 488, 18, 73);
    ListBox1 = MakeListBox(this, "ListBox1", 496, 31, 113, 177);
    // Several rows can be highlighted at once, but CurrentContact reports just the one with the
    // focus.
    ListBox1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListBox1->setDragDropMode(QAbstractItemView::DragOnly);
    ListBox1->setAcceptDrops(false);

    // Row k starts at 34 + 16 * k, so the tenth spans 178 to 194 and stays beside ListBox1, which
    // ends at 208. The status cells below use the same formula, and the two must change together.
    for (int k = 0; k < 10; ++k) {
        auto* image = new QLabel(this);
        image->setObjectName(QStringLiteral("Image%1").arg(k + 1));
        image->setGeometry(480, 34 + 16 * k, 16, 16);
        image->setAttribute(Qt::WA_TranslucentBackground);
        image->setAttribute(Qt::WA_TransparentForMouseEvents);
        Images[static_cast<size_t>(k)] = image;
    }
    // The status cells stand where the designed pictures do, one beside each
    // of the first ten contacts, above them.
    for (int k = 0; k < StatusCellCount; ++k) {
        auto* cell = new TStatusCell(this);
        cell->setObjectName(QStringLiteral("StatusCell%1").arg(k));
        cell->setGeometry(480, 34 + 16 * k, 16, 16);
        StatusCells[static_cast<size_t>(k)] = cell;
    }
    // An index without a picture keeps its default-constructed entry; PaintStatusCell makes the
    // same test before it reads the array.
    for (int i = 0; i < StatusPictureCount; ++i)
        if (HasStatusPicture(i)) FPictures[static_cast<size_t>(i)] = StatusPicture(i);

    Label2 = MakeLabel(this, "Label2", "Отослать сообщение:", 488, 218, 111);
    ListBox2 = MakeListBox(this, "ListBox2", 480, 231, 129, 89);
    ListBox2->setSelectionMode(QAbstractItemView::SingleSelection);
    Button3 = MakeButton(this, "Button3", "Отправить", 480, 319, 129);
    Button5 = MakeButton(this, "Button5", "Выход", 480, 344, 129);

    // Tab order 0 to 8.
    QWidget* order[] = {Button1, Memo1, ListBox1, Button3, ListBox2, Button2, Button4, Button5, RichEdit1};
    // Nine widgets take eight calls. Each call puts the second widget right after the first, so
    // the pairs have to be linked from the front.
    for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);

    TMainWindowView& view = *this;
    // The logic's constructor runs FormCreate's steps and may already call the view, so the
    // widgets and pictures have to exist by now. Wire comes after it because it dereferences
    // FLogic.
    FLogic = std::make_unique<TMainWindowLogic>(view, Loop, Server, Port);
    Wire();
}

// Members, FLogic among them, are destroyed before the QWidget base deletes its children, so the
// logic goes while the widgets it drives still exist.
TForm1::~TForm1() = default;

void TForm1::Wire() {
    // The handlers below hold a reference to the logic object itself, not to FLogic. Putting
    // another object into FLogic would leave them dangling unless Wire's connections were replaced
    // too.
    TMainWindowLogic& l = *FLogic;
    connect(Button1, &QPushButton::clicked, this, [&l] { l.Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [&l] { l.Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [&l] { l.Button3Click(); });
    connect(Button4, &QPushButton::clicked, this, [&l] { l.Button4Click(); });
    connect(Button5, &QPushButton::clicked, this, [&l] { l.Button5Click(); });
    ListBox1->OnDblClick = [&l] { l.ListBox1DblClick(); };
    ListBox1->OnStartDrag = [&l] { return l.ListBox1StartDrag(); };
    ListBox2->OnStartDrag = [&l] { return l.ListBox2StartDrag(); };
    ListBox2->OnDragOver = [&l](const TDragSource& s) { return l.ListBox2DragOver(s); };
    ListBox2->OnDragDrop = [&l] { l.ListBox2DragDrop(); };
    ListBox2->OnKeyUp = [&l](uint16_t key) { l.ListBox2KeyUp(key); };
    RichEdit1->OnDragOver = [&l](const TDragSource& s) { return l.RichEdit1DragOver(s); };
    RichEdit1->OnDragDrop = [&l] { l.RichEdit1DragDrop(); };
}

void TForm1::showEvent(QShowEvent* event) {
    // A window can be shown more than once, for instance after being hidden; only the first time
    // centres it, so a place the user has chosen since is kept.
    if (!FPlaced) {
        FPlaced = true;
        CentreOnScreen(*this);
    }
    QWidget::showEvent(event);
}

void TForm1::Notice(const std::string& Text, const std::string& Detail) {
    ShowBox({TBoxKind::Notice, QStringLiteral("Message"), ToQt(Text), ToQt(Detail)});
}

bool TForm1::Ask(const std::string& Text) {
    return ShowBox({TBoxKind::Question, QString::fromLatin1(ApplicationTitle), LinesToQt(Text),
                    QString()});
}

void TForm1::ShowSettings() {
    // The dialog is built from this form's logic, so it can only be handed over after
    // construction. Until then the call returns at once, as if the dialog had been closed.
    if (FForm2) FForm2->exec();
}

void TForm1::CloseWindow() {
    close();
}

void TForm1::SetConnectCaption(const std::string& Caption) {
    Button1->setText(ToQt(Caption));
}

void TForm1::AppendLog(const std::string& Line) {
    AppendEntry(QString(), LogToQt(Line));
}

void TForm1::AppendMessage(const std::string& Sender, const std::string& Text) {
    AppendEntry(LogToQt(Sender), QStringLiteral(": ") + LogToQt(Text));
}

void TForm1::AppendEntry(const QString& Bold, const QString& Plain) {
    // Each entry is a new block: the sender in bold, then the text in the
    // log's own format, so nothing a sender writes comes out bold.
    QTextCursor cursor(Memo1->document());
    // A separate cursor does the writing, so an entry that arrives while the reader has text
    // selected does not replace the selection.
    cursor.movePosition(QTextCursor::End);
    // An empty document already has one block, which the first entry fills; a new block there
    // would open the log with a blank line. The flag also counts an empty first entry, which a
    // test for empty text would miss.
    if (FLogStarted) cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    FLogStarted = true;
    if (!Bold.isEmpty()) {
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        cursor.insertText(Bold, bold);
    }
    cursor.insertText(Plain, QTextCharFormat());
    QScrollBar* bar = Memo1->verticalScrollBar();
    // Every entry scrolls to the bottom, even when the reader had scrolled up.
    bar->setValue(bar->maximum());
}

void TForm1::DropOldestLogLines(int Count) {
    QTextDocument* doc = Memo1->document();
    // Blocks are numbered from 0, so with Count at or above blockCount there is no block Count to
    // select up to. Clearing leaves one empty block, and resetting FLogStarted lets the next entry
    // fill it.
    if (Count >= doc->blockCount()) {
        Memo1->clear();
        FLogStarted = false;
        return;
    }
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::Start);
    // The selection runs from the start of the document to the start of block Count, line breaks
    // included. With 5 blocks and Count 2, blocks 0 and 1 go and the old block 2 becomes the first
    // of 3.
    cursor.setPosition(doc->findBlockByNumber(Count).position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

std::string TForm1::EditorText() const {
    QString text = RichEdit1->toPlainText();
    // The reverse of LinesToQt: toPlainText parts lines with a single line feed, so two lines "a"
    // and "b" reach the logic with CR LF between them.
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return FromQt(text);
}

void TForm1::SetEditorText(const std::string& Text) {
    RichEdit1->setPlainText(LinesToQt(Text));
    // setPlainText leaves the cursor at the start; from the end the user can go on typing after
    // the new text.
    RichEdit1->moveCursor(QTextCursor::End);
}

void TForm1::SetContacts(const std::vector<std::string>& Names) {
    QStringList entries;
    entries.reserve(static_cast<qsizetype>(Names.size()));
    for (const std::string& name : Names) entries.append(ToQt(name));
    // No entry is current in the new list, since the old row number may now belong to another
    // contact.
    ListBox1->SetEntries(entries, -1);
}

int TForm1::CurrentContact() const {
    // currentRow is already -1 when there is no current row, as the interface requires.
    return ListBox1->currentRow();
}

void TForm1::SetRecipients(const std::vector<std::string>& Names, int Current) {
    QStringList entries;
    for (const std::string& name : Names) entries.append(ToQt(name));
    ListBox2->SetEntries(entries, Current);
}

int TForm1::CurrentRecipient() const {
    return ListBox2->currentRow();
}

void TForm1::PaintStatusCell(int Cell, int Picture) {
    // Only Picture is tested here; Cell must already be within 0 to StatusCellCount - 1.
    if (!HasStatusPicture(Picture)) return;
    StatusCells[static_cast<size_t>(Cell)]->Draw(FPictures[static_cast<size_t>(Picture)]);
}

} // namespace zorvel::app
