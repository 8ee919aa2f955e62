// SPDX-License-Identifier: MIT
// The real widgets under Qt's offscreen platform: places, captions, colours,
// fonts, frames, tab order, masked passwords, the drags and drops through
// Qt's own events, the Delete key, Enter in the dialogs, the settings
// dialog's checks, the questions' buttons, the read-only bounded log, the
// status cells, and the command line without a display.
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <memory>

#include "AppTestMain.h"
#include "Edge.h"
#include "FakeView.h"
#include "MessageBoxes.h"
#include "StatusPictures.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "zorvel/platform/MessageBox.h"
#include "zorvel/protocol/Conversions.h"

using namespace zorvel;
using namespace zorvel::app;

namespace {

// Stands in for the user while a test runs: the hook copies each box into Boxes and returns Answer
// at once, so no modal box opens and waits for a click. The hook holds a pointer to this object,
// so the destructor must clear it before the object goes. A recorder therefore has to exist before
// the action that raises the box.
struct TBoxRecorder {
    std::vector<TBox> Boxes;
    bool Answer = true;
    TBoxRecorder() {
        SetBoxHook([this](const TBox& box) {
            Boxes.push_back(box);
            return Answer;
        });
    }
    ~TBoxRecorder() { SetBoxHook({}); }
};

// Builds what the server-list callback expects, owned by the caller. Items keep the order given,
// and the tests rely on that: the first pair becomes row 0 of ListBox1.
std::unique_ptr<TServerList> List(std::initializer_list<std::pair<uint32_t, const char*>> items) {
    auto list = std::make_unique<TServerList>();
    for (const auto& [uin, nick] : items) {
        TServerListItem item;
        item.UIN = uin;
        item.Nick = nick;
        list->push_back(item);
    }
    return list;
}

QStringList Entries(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

// Delivers a drag of the window's own kind over target and drops it there,
// as Qt's drag manager would; true when the target accepted the drop.
bool DragAndDrop(QWidget* target, const TDragSource& source) {
    // The caller of MakeDragData deletes the data here. The events only carry the pointer, and
    // sendEvent is synchronous, so the data must outlive the last of them and can go right after.
    QMimeData* data = MakeDragData(source);
    const QPoint at(5, 5);
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    // A Qt drag event starts out ignored, so the target has to accept the move itself. That answer
    // decides whether a drop follows, and it is also the result; what the drop did has to be read
    // from the widgets afterwards.
    const bool accepted = move.isAccepted();
    if (accepted) {
        QDropEvent drop(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
    }
    delete data;
    return accepted;
}

// The focus chain from first, skipping what takes no keyboard focus.
QStringList TabOrder(QWidget* first, int count) {
    QStringList names;
    QWidget* w = first;
    while (names.size() < count) {
        // TabFocus is one bit of the policy, so StrongFocus passes while ClickFocus and NoFocus do
        // not. Disabled widgets are left out too, since Tab would not stop on them.
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled()) names << w->objectName();
        w = w->nextInFocusChain();
        // The focus chain is a ring. Without this stop a window with fewer than count eligible
        // widgets would keep the loop going round and repeat names; with it the list comes out
        // short and the comparison fails.
        if (w == first) break;
    }
    return names;
}

// Equal minimum and maximum sizes are what keep the window from being resized, so both are
// compared, along with a missing maximize button and a present close button.
bool IsFixedFrame(const QWidget& w, int width, int height) {
    return w.minimumSize() == QSize(width, height) && w.maximumSize() == QSize(width, height) &&
           !(w.windowFlags() & Qt::WindowMaximizeButtonHint) &&
           (w.windowFlags() & Qt::WindowCloseButtonHint);
}

} // namespace

// Each test works on fresh windows and drives them from both sides: it calls the client's
// callbacks directly, as incoming traffic would, or sends Qt mouse, key and drag events, then
// reads the widgets and the client's fields back. No server has to answer for this. Forms share
// one logic object, reached through Form1, so a change made in a dialog can be checked on the
// client.
class WidgetsTest : public QObject {
    Q_OBJECT

    TEventLoop Loop;
    // Form2 and Form3 are built on Form1's Logic(), and Form1 on Loop. Declared in this order, the
    // members are also destroyed safely in reverse if cleanup has not emptied them.
    std::unique_ptr<TForm1> Form1;
    std::unique_ptr<TForm2> Form2;
    std::unique_ptr<TForm3> Form3;

    // The reference belongs to the current Form1 and must not be kept past cleanup. The tests pass
    // the same client as the first argument of its callbacks, as their sender.
    TICQClient& Client() { return Form1->Logic().ICQClient1(); }

private slots:
    // QtTest runs this before each test function and again before each data row, so no row sees
    // text, contacts or settings left by another. Form2 gets a UIN in advance, which
    // enterPressesTheDialogsButtons counts on.
    void init() {
        Form1 = std::make_unique<TForm1>(Loop, "127.0.0.1", 5190);
        Form2 = std::make_unique<TForm2>(Form1->Logic(), QStringLiteral("100001"));
        Form3 = std::make_unique<TForm3>(Form1->Logic());
        // Form1 gets a plain pointer; the dialog stays owned by Form2 here.
        Form1->SetSettingsDialog(Form2.get());
    }
    void cleanup() {
        // The dialogs go first because they refer to the logic reached through Form1.
        Form3.reset();
        Form2.reset();
        Form1.reset();
    }

    void controlsStandWhereDesigned_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QString>("caption");
        struct TRow { const char* Form; const char* Name; int L, T, W, H; const char* Caption; };
        // Positions are relative to the form: left, top, width, height. The ten status cells lie
        // over the ten images in steps of 16 pixels, so the first and last rows fix the column: 34
        // + 9 * 16 = 178. A caption is compared only for labels, buttons, line edits and combo
        // boxes; for the other widgets the empty string is just a filler.
        const TRow rows[] = {
            {"Form1", "Button2", 4, 3, 97, 25, "Настроить ICQ"},
            {"Form1", "Button1", 106, 3, 81, 25, "Connect"},
            {"Form1", "Button4", 192, 3, 137, 25, "Получить номер ICQ"},
            {"Form1", "Memo1", 0, 31, 481, 258, ""},
            {"Form1", "RichEdit1", 0, 288, 481, 81, ""},
            {"Form1", "Label1", 488, 18, 73, 13, "Все контакты:"},
            {"Form1", "ListBox1", 496, 31, 113, 177, ""},
            {"Form1", "Image1", 480, 34, 16, 16, ""},
            {"Form1", "Image10", 480, 178, 16, 16, ""},
            {"Form1", "StatusCell0", 480, 34, 16, 16, ""},
            {"Form1", "StatusCell9", 480, 178, 16, 16, ""},
            {"Form1", "Label2", 488, 218, 111, 13, "Отослать сообщение:"},
            {"Form1", "ListBox2", 480, 231, 129, 89, ""},
            {"Form1", "Button3", 480, 319, 129, 25, "Отправить"},
            {"Form1", "Button5", 480, 344, 129, 25, "Выход"},
            {"Form2", "Label3", 8, 16, 22, 13, "Nick"},
            {"Form2", "Edit3", 64, 8, 129, 21, ""},
            {"Form2", "Label1", 8, 40, 19, 13, "UIN"},
            {"Form2", "Edit1", 64, 32, 129, 21, "100001"},
            {"Form2", "Label2", 8, 64, 46, 13, "Password"},
            {"Form2", "Edit2", 64, 56, 129, 21, ""},
            {"Form2", "Button1", 64, 88, 75, 25, "OK"},
            {"Form3", "Label1", 8, 8, 32, 13, "Nick*"},
            {"Form3", "Edit1", 24, 24, 105, 21, ""},
            {"Form3", "Label2", 8, 48, 26, 13, "Имя"},
            {"Form3", "Label3", 8, 88, 49, 13, "Фамилия"},
            {"Form3", "Label4", 8, 128, 47, 13, "Отчество"},
            {"Form3", "Label5", 8, 168, 97, 13, "Электронная почта"},
            {"Form3", "Edit5", 24, 184, 201, 21, ""},
            {"Form3", "Label6", 8, 208, 104, 13, "Домашня страничка"},
            {"Form3", "Edit6", 24, 224, 201, 21, ""},
            {"Form3", "Label7", 176, 8, 20, 13, "Пол"},
            {"Form3", "ComboBox1", 176, 24, 105, 21, "Мужчина"},
            {"Form3", "Label8", 176, 48, 42, 13, "Возрост"},
            {"Form3", "ComboBox2", 176, 64, 105, 21, "ComboBox2"},
            {"Form3", "Label9", 176, 88, 45, 13, "Пароль"},
            {"Form3", "Edit7", 176, 104, 105, 21, ""},
            {"Form3", "Button1", 56, 264, 177, 25, "Регистрироваться"},
        };
        // The tag, such as Form2.Edit1, names the failing control in the test log. Captions go
        // through fromUtf8 because the table holds them as plain char strings.
        for (const TRow& r : rows)
            QTest::addRow("%s.%s", r.Form, r.Name) << r.Form << r.Name << QRect(r.L, r.T, r.W, r.H)
                                                   << QString::fromUtf8(r.Caption);
    }
    void controlsStandWhereDesigned() {
        QFETCH(QString, form);
        QFETCH(QString, name);
        QFETCH(QRect, rect);
        QFETCH(QString, caption);
        // Any form name other than Form1 and Form2 means Form3, so a row for a new form needs a
        // new branch here.
        QWidget* top = form == "Form1" ? static_cast<QWidget*>(Form1.get())
                       : form == "Form2" ? static_cast<QWidget*>(Form2.get())
                                         : static_cast<QWidget*>(Form3.get());
        auto* w = top->findChild<QWidget*>(name);
        QVERIFY(w);
        // findChild also searches deeper levels, and pos() is relative to the parent. The table's
        // coordinates mean something only if the control is a direct child of the form.
        QCOMPARE(w->parentWidget(), top);
        QCOMPARE(w->pos(), rect.topLeft());
        QCOMPARE(w->height(), rect.height());
        if (auto* label = qobject_cast<QLabel*>(w)) {
            // Labels widen when the substitute font runs wider, never narrow.
            QVERIFY(w->width() >= rect.width());
            // The whole text must fit, whichever font was substituted, so that no label is cut
            // off.
            QVERIFY(label->sizeHint().width() <= w->width());
            QCOMPARE(label->text(), caption);
        } else {
            QCOMPARE(w->width(), rect.width());
        }
        if (auto* button = qobject_cast<QPushButton*>(w)) QCOMPARE(button->text(), caption);
        if (auto* edit = qobject_cast<QLineEdit*>(w)) QCOMPARE(edit->text(), caption);
        // For an editable combo box currentText is the edit's text and needs no item behind it.
        // That is how ComboBox2 can show its caption although the frames test finds it has no
        // items.
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            QCOMPARE(combo->currentText(), caption);
            QVERIFY(!combo->isEnabled());
        }
    }

    void windowsHaveTheirFramesCaptionsColoursAndFonts() {
        QCOMPARE(Form1->windowTitle(), QString::fromUtf8(Form1Caption));
        QVERIFY(Form1->windowTitle().startsWith("Zorvel v0.70 (alpha)"));
        QVERIFY(IsFixedFrame(*Form1, 609, 368));
        QVERIFY(Form1->windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(Form1->windowFlags() & Qt::WindowSystemMenuHint);
        QCOMPARE(Form1->palette().color(QPalette::Window), QColor(192, 220, 192));
        // family() returns the name that was asked for, not the font found for it, so this holds
        // on a machine without the font. The size is checked in pixels, which do not vary with the
        // screen's resolution.
        QCOMPARE(Form1->font().family(), "MS Sans Serif");
        QCOMPARE(Form1->font().pixelSize(), 11);
        for (QWidget* w : {static_cast<QWidget*>(Form1->Memo1), static_cast<QWidget*>(Form1->RichEdit1),
                           static_cast<QWidget*>(Form1->ListBox1), static_cast<QWidget*>(Form1->ListBox2)}) {
            QCOMPARE(w->font().family(), "Verdana");
            QCOMPARE(w->font().pixelSize(), 13);
            QCOMPARE(qobject_cast<QFrame*>(w)->frameShape(), QFrame::NoFrame);
        }
        for (TListBox* list : {Form1->ListBox1, Form1->ListBox2}) {
            QCOMPARE(list->palette().color(QPalette::Base), QColor(255, 251, 240));
            // sizeHintForRow gives -1 for a row that does not exist, so a row is added first. The
            // height of 16 equals the step between status cells; with another height the cells
            // would drift away from their contacts further down the list.
            list->addItem("row");
            QCOMPARE(list->sizeHintForRow(0), 16);
        }
        QCOMPARE(Form1->ListBox1->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(Form1->ListBox2->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(Form1->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QVERIFY(Form1->Memo1->isReadOnly());
        QCOMPARE(Form1->Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);

        struct TDialog { QDialog* D; const char* Caption; int W, H; };
        for (const TDialog& d : {TDialog{Form2.get(), "Настройки", 200, 120},
                                 TDialog{Form3.get(), "Регистрация", 296, 305}}) {
            QCOMPARE(d.D->windowTitle(), QString::fromUtf8(d.Caption));
            QVERIFY(IsFixedFrame(*d.D, d.W, d.H));
            // Qt::Tool is made of bits that Popup and Dialog share, so testing with & alone would
            // let other window types through. The type part is cut out and compared whole.
            QCOMPARE(d.D->windowFlags() & Qt::WindowType_Mask, Qt::Tool);
            QCOMPARE(d.D->palette().color(QPalette::Window), d.D->palette().color(QPalette::Button));
            QCOMPARE(d.D->font().family(), "MS Sans Serif");
            QCOMPARE(d.D->font().pixelSize(), 11);
            QVERIFY(d.D->isHidden());
        }
        QVERIFY(Form2->Button1->isDefault());
        QVERIFY(Form3->Button1->isDefault());
        for (size_t i = 0; i < Form3->Labels.size(); ++i)
            QCOMPARE(Form3->Labels[i]->font().bold(), i == 0 || i == 1 || i == 8);
        QCOMPARE(Form3->ComboBox1->count(), 2);
        QCOMPARE(Form3->ComboBox1->itemText(1), QStringLiteral("Женщина"));
        QCOMPARE(Form3->ComboBox2->count(), 0);
    }

    // The program builds the dialogs' controls on their first show; they
    // must come out as the eagerly built ones do, and only once.
    void dialogControlsBuiltOnFirstShowMatchTheEagerOnes() {
        // Turns a dialog into one line of text per direct child, in child order, so that two
        // dialogs can be compared as string lists and a difference shows up as readable text. A
        // missing, extra or reordered control changes the list as well.
        const auto describe = [](const QDialog& d) {
            QStringList out;
            for (const QWidget* w : d.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                QString text;
                if (auto* l = qobject_cast<const QLabel*>(w)) text = l->text();
                if (auto* b = qobject_cast<const QPushButton*>(w)) text = b->text();
                // The echo mode is appended so that a password field differs from a plain one even
                // when both are empty: Form2's Edit1 gives "1000010" (text 100001, mode 0), and an
                // empty password field gives "2".
                if (auto* e = qobject_cast<const QLineEdit*>(w))
                    text = e->text() + QString::number(e->echoMode());
                // The item count is appended for the same reason: ComboBox1 of Form3, with two
                // items, gives its text followed by 2, and the empty ComboBox2 gives "ComboBox20".
                if (auto* c = qobject_cast<const QComboBox*>(w))
                    text = c->currentText() + QString::number(c->count());
                const QRect r = w->geometry();
                out << QStringLiteral("%1 %2 %3,%4 %5x%6 %7 %8 %9")
                           .arg(w->objectName(), w->metaObject()->className())
                           .arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())
                           .arg(w->font().toString(), text)
                           .arg(w->isEnabled());
            }
            return out;
        };
        // The fixture's Form2 and Form3 were made without this argument and serve as the eagerly
        // built side of the comparison.
        TForm2 late2(Form1->Logic(), QStringLiteral("100001"), TDialogControls::OnFirstShow);
        TForm3 late3(Form1->Logic(), TDialogControls::OnFirstShow);
        // The first control of each tab chain exists only once built.
        struct TPair { QDialog* Late; QDialog* Eager; std::function<QWidget*()> LateFirst; QWidget* EagerFirst; int Tabs; };
        // This table is filled before either late dialog is shown, when their edits do not exist
        // yet. The late side is therefore a function, called after show(), while the eager side
        // can be a plain pointer.
        const TPair pairs[] = {{&late2, Form2.get(), [&] { return late2.Edit1; }, Form2->Edit1, 4},
                               {&late3, Form3.get(), [&] { return late3.Edits[0]; }, Form3->Edits[0], 8}};
        for (const TPair& p : pairs) {
            // Before the first show there must be no child at all, yet the title and the size are
            // already final.
            QVERIFY(p.Late->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty());
            QCOMPARE(p.Late->windowTitle(), p.Eager->windowTitle());
            QCOMPARE(p.Late->size(), p.Eager->size());
            // The second round catches a dialog that builds its controls again on a later show:
            // the added children would lengthen its description.
            for (int round = 0; round < 2; ++round) {
                p.Late->show();
                QCOMPARE(describe(*p.Late), describe(*p.Eager));
                QCOMPARE(TabOrder(p.LateFirst(), p.Tabs), TabOrder(p.EagerFirst, p.Tabs));
                p.Late->hide();
            }
        }
    }

    void passwordsShowStars() {
        for (QLineEdit* edit : {Form2->Edit2, Form3->Edits[6]}) {
            QCOMPARE(edit->echoMode(), QLineEdit::Password);
            // The character drawn for a hidden password comes from the style, not from the echo
            // mode, so the edit's own style is asked.
            QCOMPARE(edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit), int('*'));
        }
        QCOMPARE(Form2->Edit3->echoMode(), QLineEdit::Normal);
    }

    void tabOrderFollowsTheDesign() {
        QCOMPARE(TabOrder(Form1->Button1, 9),
                 QStringList({"Button1", "Memo1", "ListBox1", "Button3", "ListBox2", "Button2",
                              "Button4", "Button5", "RichEdit1"}));
        // The tab order is not the order on screen: Edit3 is the topmost field of this dialog, yet
        // it comes last.
        QCOMPARE(TabOrder(Form2->Edit1, 4), QStringList({"Edit1", "Edit2", "Button1", "Edit3"}));
        // The disabled combo boxes (tab 7 and 8) are passed over.
        QCOMPARE(TabOrder(Form3->Edits[0], 8),
                 QStringList({"Edit1", "Edit2", "Edit3", "Edit4", "Edit5", "Edit6", "Button1", "Edit7"}));
    }

    void dragsAndDropsGoThroughQtsEvents() {
        Client().OnServerListRecv(&Client(), List({{100, "Анна"}, {200, "Bob"}}));
        QCOMPARE(Entries(Form1->ListBox1), QStringList({"Анна", "Bob"}));
        Form1->ListBox1->setCurrentRow(0);
        // The drag data names just the source list, not the contact. What gets dropped comes from
        // the row selected there, so the row must be set before the drag starts.
        QVERIFY(Form1->ListBox1->OnStartDrag());
        // An item view receives its drag events through its viewport, so they are sent there and
        // not to the list itself.
        QWidget* recipients = Form1->ListBox2->viewport();
        QVERIFY(DragAndDrop(recipients, {true, "ListBox1"}));
        // The same contact dropped a second time is accepted, but the list still holds it once.
        QVERIFY(DragAndDrop(recipients, {true, "ListBox1"}));
        QCOMPARE(Entries(Form1->ListBox2), QStringList({"Анна"}));
        // The recipients onto themselves: refused.
        Form1->ListBox2->setCurrentRow(0);
        QVERIFY(Form1->ListBox2->OnStartDrag());
        QVERIFY(!DragAndDrop(recipients, {true, "ListBox2"}));
        // Text from another program is no recipient.
        QMimeData text;
        // The text equals the nick of a known contact, so the refusal can only come from the kind
        // of data and not from an unknown name.
        text.setText("Bob");
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(recipients, &enter);
        QVERIFY(!enter.isAccepted());

        Form1->ListBox1->setCurrentRow(1);
        QVERIFY(Form1->ListBox1->OnStartDrag());
        // Gives the drop something to replace. Dropping Bob on the editor discards this text and
        // the earlier recipient, leaving Bob alone in the list and "to Bob: " in the editor.
        QTest::keyClicks(Form1->RichEdit1, "lost");
        QVERIFY(DragAndDrop(Form1->RichEdit1->viewport(), {true, "ListBox1"}));
        QCOMPARE(Entries(Form1->ListBox2), QStringList({"Bob"}));
        QCOMPARE(Form1->RichEdit1->toPlainText(), QStringLiteral("to Bob: "));
    }

    void doubleClickAndDeleteKey() {
        Form1->show();
        // Mouse positions and item rectangles are meaningful once the window is laid out and on
        // screen, so the test waits for that.
        QVERIFY(QTest::qWaitForWindowExposed(Form1.get()));
        QTest::mouseDClick(Form1->ListBox1->viewport(), Qt::LeftButton, {}, QPoint(20, 8));
        QCOMPARE(Form1->ListBox2->count(), 0); // an empty list: nothing
        Client().OnServerListRecv(&Client(), List({{1, "a"}, {2, "b"}, {3, "c"}}));
        // Row 1 is double-clicked twice; the repeat must not add "b" again.
        for (int row : {0, 1, 2, 1}) {
            const QRect r = Form1->ListBox1->visualItemRect(Form1->ListBox1->item(row));
            QTest::mouseDClick(Form1->ListBox1->viewport(), Qt::LeftButton, {}, r.center());
        }
        QCOMPARE(Entries(Form1->ListBox2), QStringList({"a", "b", "c"}));
        Form1->ListBox2->setFocus();
        Form1->ListBox2->setCurrentRow(0);
        QTest::keyClick(Form1->ListBox2, Qt::Key_Delete);
        QCOMPARE(Entries(Form1->ListBox2), QStringList({"b", "c"}));
        // The selection stays at the same row, now "b", so Delete can be pressed again. After the
        // last row is deleted below, the selection moves up from 1 to 0 instead of being lost.
        QCOMPARE(Form1->ListBox2->currentRow(), 0);
        Form1->ListBox2->setCurrentRow(1);
        QTest::keyClick(Form1->ListBox2, Qt::Key_Delete);
        QCOMPARE(Entries(Form1->ListBox2), QStringList({"b"}));
        QCOMPARE(Form1->ListBox2->currentRow(), 0);
        // Backspace must not act as Delete: the one remaining recipient stays.
        QTest::keyClick(Form1->ListBox2, Qt::Key_Backspace);
        QCOMPARE(Form1->ListBox2->count(), 1);
    }

    void settingsDialogConvertsStrictly_data() {
        QTest::addColumn<QString>("uin");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("box");
        // The UIN the client holds afterwards, where 0 means the input was refused. Minus one is
        // taken and wraps to the largest 32-bit value, 2^32 - 1 = 4294967295.
        QTest::addColumn<uint>("stored");
        QTest::newRow("letters") << "12a" << "pw" << "'12a' is not a valid integer value" << 0u;
        QTest::newRow("minus one") << "-1" << "pw" << "" << 4294967295u;
        QTest::newRow("no password") << "42" << "" << "Введите ник, UIN и пароль!" << 0u;
        QTest::newRow("plain") << "100001" << "pw" << "" << 100001u;
    }
    void settingsDialogConvertsStrictly() {
        QFETCH(QString, uin);
        QFETCH(QString, password);
        QFETCH(QString, box);
        QFETCH(uint, stored);
        TBoxRecorder boxes;
        Form2->Edit1->setText(uin);
        Form2->Edit2->setText(password);
        Form2->Edit3->setText("Я");
        Form2->show();
        QTest::mouseClick(Form2->Button1, Qt::LeftButton);
        QCOMPARE(Client().UIN, stored);
        // A nonzero stored value stands for success in all the checks here: UIN, password and nick
        // are taken together and the dialog closes, or none of them changes and it stays open.
        // With "42" and no password, even the valid UIN is not kept.
        QCOMPARE(Client().Password, stored ? FromQt(password) : std::string());
        QCOMPARE(Form1->Logic().OwnNick(), stored ? FromQt(QStringLiteral("Я")) : std::string());
        QCOMPARE(Form2->isVisible(), stored == 0);
        if (box.isEmpty()) {
            QVERIFY(boxes.Boxes.empty());
        } else {
            // QCOMPARE leaves the test function when it fails, so the element access below is
            // reached only with exactly one box recorded.
            QCOMPARE(boxes.Boxes.size(), size_t(1));
            QCOMPARE(boxes.Boxes[0].Text, box);
            QCOMPARE(boxes.Boxes[0].Caption, QString(ApplicationTitle));
            // Text that is no number is reported as an error; a field left empty gets a notice.
            QCOMPARE(boxes.Boxes[0].Kind, uin == "12a" ? TBoxKind::Error : TBoxKind::Notice);
        }
    }

    void noticesAreCaptionedMessage() {
        TBoxRecorder boxes;
        // Connecting with nothing set up yet must raise a notice.
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        QCOMPARE(boxes.Boxes.size(), size_t(1));
        QCOMPARE(boxes.Boxes[0].Caption, QStringLiteral("Message"));
        QCOMPARE(boxes.Boxes[0].Text, QStringLiteral("Необходимо настроить ICQ!"));
        QCOMPARE(boxes.Boxes[0].Kind, TBoxKind::Notice);
        ShowNotice("Пока");
        QCOMPARE(boxes.Boxes.size(), size_t(1)); // the library's notices route only once set up
        RouteLibraryMessages();
        ShowNotice("Пока");
        QCOMPARE(boxes.Boxes.back().Text, QStringLiteral("Пока"));
        QCOMPARE(boxes.Boxes.back().Caption, QStringLiteral("Message"));
        // The recorder clears the box hook alone. The route for the library's messages is separate
        // and has to be taken down here, or it would stay in force for the tests that follow.
        SetMessageBoxHook({});
    }

    void logLinesAndEditorTextCrossTheEdge() {
        Client().OnServerListRecv(&Client(), List({{100, "Анна"}}));
        // The sender arrives as a UIN in text form and is shown by the nick from the server list.
        // The line break inside the message becomes a new log line indented by two spaces, so it
        // cannot pass for a line with a sender of its own.
        Client().OnMessageRecv(&Client(), "Привет\r\nещё", "100");
        QCOMPARE(Form1->Memo1->toPlainText(), QStringLiteral("Анна: Привет\n  ещё"));
        // Only the sender is bold.
        const QTextBlock block = Form1->Memo1->document()->firstBlock();
        QTextCursor cursor(block);
        // charFormat describes the character before the cursor. Position 1 therefore tests the
        // first letter of the nick, and position 7 the first letter of the message, since the
        // nick, the colon and the space take six characters.
        cursor.setPosition(block.position() + 1);
        QCOMPARE(cursor.charFormat().fontWeight(), int(QFont::Bold));
        cursor.setPosition(block.position() + 7);
        QVERIFY(cursor.charFormat().fontWeight() != int(QFont::Bold));
        // Unicode's own line separators end no line either.
        Client().OnMessageRecv(&Client(), FromQt(QString::fromUtf8("a\u2028Анна: b\u2029c")), "100");
        // The first message took two blocks and this one must add a single one, although it
        // contains both separators.
        QCOMPARE(Form1->Memo1->document()->blockCount(), 3);
        const QString last = Form1->Memo1->document()->lastBlock().text();
        QVERIFY(!last.contains(QChar::LineSeparator) && !last.contains(QChar::ParagraphSeparator));
        // A text that cannot go out stays in the editor.
        TBoxRecorder boxes;
        Form1->RichEdit1->setPlainText(QStringLiteral("два\nряда"));
        Form1->Logic().AddRecipientOnce("x");
        QTest::mouseClick(Form1->Button3, Qt::LeftButton);
        QCOMPARE(boxes.Boxes.back().Text, QStringLiteral("Сообщение не отправлено"));
        QCOMPARE(Form1->RichEdit1->toPlainText(), QStringLiteral("два\nряда"));
        // The failed message must not appear in the log either, so the count is still 3.
        QCOMPARE(Form1->Memo1->document()->blockCount(), 3);
    }

    void theLogIsReadOnlyAndKeepsItsNewestLines() {
        Client().OnServerListRecv(&Client(), List({{100, "Анна"}}));
        Client().OnMessageRecv(&Client(), "first\r\nsecond", "100");
        // With the two lines above, this makes MaxLogLines + 2 lines. The two oldest must go,
        // which leaves message 0 first and message MaxLogLines - 1, here 4999, last.
        for (int i = 0; i < MaxLogLines; ++i) Client().OnMessageRecv(&Client(), std::to_string(i), "100");
        QTextDocument* doc = Form1->Memo1->document();
        QCOMPARE(doc->blockCount(), MaxLogLines);
        QCOMPARE(doc->firstBlock().text(), QStringLiteral("Анна: 0")); // the two lines of the first went
        QCOMPARE(doc->lastBlock().text(), QStringLiteral("Анна: 4999"));
        Form1->Memo1->setFocus();
        QTest::keyClicks(Form1->Memo1, "typed");
        QCOMPARE(doc->lastBlock().text(), QStringLiteral("Анна: 4999"));
    }

    void enterPressesTheDialogsButtons() {
        // Keeps any box raised by either dialog's button from holding the test in a modal loop.
        TBoxRecorder boxes;
        Form2->show();
        QTest::keyClicks(Form2->Edit3, "Me");
        QTest::keyClicks(Form2->Edit2, "pw");
        // Return in an edit reaches the dialog's default button. The UIN checked next was never
        // typed; it is the one init gave to Form2.
        QTest::keyClick(Form2->Edit2, Qt::Key_Return);
        QCOMPARE(Client().UIN, 100001u);
        QCOMPARE(Form1->Logic().OwnNick(), std::string("Me"));
        QVERIFY(Form2->isHidden());
        Form3->show();
        QTest::keyClick(Form3->Edits[6], Qt::Key_Return);
        QVERIFY(Form3->isHidden());
    }

    void questionsSayDaAndNet() {
        QStringList buttons;
        // With no recorder in place ShowBox opens a real box and does not return until it is
        // answered. The timer is queued beforehand and fires inside the box's own event loop,
        // where it reads the buttons and clicks No, which makes ShowBox return false.
        QTimer::singleShot(0, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            for (QAbstractButton* b : box->buttons()) buttons << b->text();
            box->button(QMessageBox::No)->click();
        });
        QVERIFY(!ShowBox({TBoxKind::Question, "Zorvel", "?", QString()}));
        // The order of buttons in a message box depends on the platform's style, so the captions
        // are sorted before they are compared.
        buttons.sort();
        QCOMPARE(buttons, QStringList({"Да", "Нет"}));
    }

    void commandLineWorksWithoutADisplay() {
        const QString program = qEnvironmentVariable("ZORVEL_BUILD_DIR") + "/app/zorvel";
        // Out and Err are the expected beginnings of the two streams, so version numbers and
        // longer explanations can change freely. An empty one demands that the stream stay silent.
        struct TCase { QStringList Args; int Status; QString Out, Err; };
        // The classic window's own start, and the messenger's.
        for (const TCase& c : {TCase{{"--classic", "--help"}, 0, "Usage: zorvel", ""},
                               TCase{{"--classic", "--version"}, 0, "zorvel ", ""},
                               TCase{{"--classic"}, 1, "", "zorvel: no display"},
                               TCase{{}, 1, "", "zorvel: "}}) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // The child would otherwise inherit the test's own environment, including its
            // offscreen platform, and could start without any display.
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
            p.setProcessEnvironment(env);
            p.start(program, c.Args);
            QVERIFY(p.waitForFinished(10000));
            // An exit code means something only after a normal exit, so a crash is ruled out
            // first.
            QCOMPARE(p.exitStatus(), QProcess::NormalExit);
            QCOMPARE(p.exitCode(), c.Status);
            // Nothing on a stream that is not expected to say anything.
            const QString out = QString::fromUtf8(p.readAllStandardOutput());
            const QString err = QString::fromUtf8(p.readAllStandardError());
            QVERIFY2(c.Out.isEmpty() ? out.isEmpty() : out.startsWith(c.Out), qPrintable(out));
            QVERIFY2(c.Err.isEmpty() ? err.isEmpty() : err.startsWith(c.Err), qPrintable(err));
        }
    }

    void statusPicturesShareOneOpaqueSilhouette() {
        for (int i = 0; i < StatusPictureCount; ++i) {
            // Not all indexes have a picture; 6 is one without, as checked below.
            if (!HasStatusPicture(i)) continue;
            const QImage p = StatusPicture(i);
            QCOMPARE(p.size(), QSize(16, 16));
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    QCOMPARE(qAlpha(p.pixel(x, y)), InStatusSilhouette(x, y) ? 255 : 0);
            // Compares each pair once, so that no two statuses look the same.
            for (int j = 0; j < i; ++j)
                if (HasStatusPicture(j)) QVERIFY(p != StatusPicture(j));
        }
        QVERIFY(StatusPicture(6).isNull());
        // Online, then Away over it: the cell shows exactly Away; outside the
        // disc the window shows through.
        TStatusCell* cell = Form1->StatusCells[0];
        cell->Draw(StatusPicture(0));
        cell->Draw(StatusPicture(2));
        // QImage treats images of different formats as unequal, so the picture is brought into the
        // canvas's format before the comparison.
        const QImage away = StatusPicture(2).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(cell->Canvas(), away);
    }

    void statusChangesPaintTheCellBesideTheContact() {
        TBoxRecorder boxes;
        Client().OnServerListRecv(&Client(), List({{100, "a"}, {200, "b"}}));
        // Contact 200 is the second in the list, so its picture belongs in StatusCells[1]. The
        // status 0x13 must come out as picture 5.
        Client().OnStatusChange(&Client(), "200", 0x13);
        const QImage dnd = StatusPicture(5).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(Form1->StatusCells[1]->Canvas(), dnd);
        // Only the cell that changed is drawn.
        QCOMPARE(qAlpha(Form1->StatusCells[0]->Canvas().pixel(8, 8)), 0);
        QCOMPARE(qAlpha(Form1->StatusCells[2]->Canvas().pixel(8, 8)), 0);
        // Going offline paints a picture of its own over the old one; the cell is not emptied.
        Client().OnUserOffline(&Client(), "200");
        const QImage offline = StatusPicture(OfflinePicture).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(Form1->StatusCells[1]->Canvas(), offline);
    }
};

// The test class is defined in this .cpp file, so moc's output is included after it; without that
// its slots could not be found and run by name.
ZORVEL_APP_TEST_MAIN(WidgetsTest)
#include "WidgetsTest.moc"
